# bash completion for velorin-cli: the subcommands, their options, the values
# of the options that take names, and file names for the files named.

_velorin_cli_noise_options="--minutes -m --colour --color --exact-magnitudes --low-cut --high-cut --order
  --notch --level --level-reference --peak --allow-clipping --rate --period --channels --correlation
  --format --dither --seed --duration --cut --fade-in --fade-out --preset --loudness --crest --shape --band
  --max-boost"

_velorin_cli_options_of()
{
    case $1 in
        generate | describe) echo "$_velorin_cli_noise_options --help -h" ;;
        play) echo "$_velorin_cli_noise_options --device --channel --help -h" ;;
        measure) echo "$_velorin_cli_noise_options --input --output --channel --loopback-channel --input-channel --periods --smoothing --json --plot --csv --frd
            --impulse --save-recording --mic --spl-offset --reference --help -h" ;;
        correct) echo "--target --band --filters --max-boost --rate --json --apo --biquads --fir --plot --help -h" ;;
        devices) echo "--help -h" ;;
        analyze | analyse) echo "--json --plot --from --to --help -h" ;;
        inspect) echo "--loudness --help -h" ;;
        presets) echo "--help -h" ;;
        *) echo "--help -h --version" ;;
    esac
}

# Prints the words an option's value may be, or "FILE" for a file name, or
# nothing for a number; returns 1 when the option takes no value.
_velorin_cli_values_of()
{
    case $1 in
        --colour | --color) echo "pink white brown blue violet" ;;
        --order) echo "0 2 4 8" ;;
        --level-reference) echo "sine rms" ;;
        --format) echo "pcm16 pcm24 pcm32 float32" ;;
        --dither) echo "none tpdf" ;;
        --preset) echo "classic calibration speaker-check subwoofer-check st2095 ebu-3343 sleep" ;;
        --channel) echo "both left right" ;;
        --smoothing) echo "1/1 1/3 1/6 1/12 1/24 1/48 none" ;;
        --plot | --csv | --frd | --impulse | --save-recording | --mic | --reference | --target | --apo | --biquads | \
            --fir | --shape) echo "FILE" ;;
        --minutes | -m | --low-cut | --high-cut | --notch | --level | --peak | --rate | --period | --channels | \
            --correlation | --seed | --duration | --fade-in | --fade-out | --loudness | --crest | --from | --to | \
            --periods | --loopback-channel | --input-channel | --spl-offset | --input | --output | --device | --band | \
            --filters | --max-boost) ;;
        *) return 1 ;;
    esac
}

_velorin_cli_files()
{
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$1"))
}

_velorin_cli()
{
    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]}
    local subcommand="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            generate | describe | inspect | analyze | analyse | play | measure | correct | devices | presets)
                subcommand=${COMP_WORDS[i]}
                break
                ;;
        esac
    done

    local values
    if [ -n "$subcommand" ] && values=$(_velorin_cli_values_of "$previous"); then
        if [ "$values" = FILE ]; then
            _velorin_cli_files "$current"
        else
            COMPREPLY=($(compgen -W "$values" -- "$current"))
        fi
        return
    fi

    if [ -z "$subcommand" ] && [[ $current != -* ]]; then
        # The British spelling only where nothing else fits, so "ana" still
        # completes at once.
        COMPREPLY=($(compgen -W "generate describe inspect analyze play measure correct devices presets" -- "$current"))
        [ ${#COMPREPLY[@]} -gt 0 ] || COMPREPLY=($(compgen -W "analyse" -- "$current"))
    elif [[ $current == -* ]]; then
        COMPREPLY=($(compgen -W "$(_velorin_cli_options_of "$subcommand")" -- "$current"))
    else
        case $subcommand in
            generate | inspect | analyze | analyse | measure | correct) _velorin_cli_files "$current" ;;
        esac
    fi
}

complete -F _velorin_cli velorin-cli
