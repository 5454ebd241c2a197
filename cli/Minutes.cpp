/*
 * Reads a length in minutes strictly; the option's check and its storing step both go through the
 * one parser.
 */
#include "Minutes.h"

#include "noise/NoiseSettings.h"

using namespace velorin;

std::optional<int> parseMinutes(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    int value = 0;
    for (const char digit : text) {
        value = 10 * value + (digit - '0');
        // Tested after each digit, before int can overflow: 99999999 is refused at 9999.
        if (value > mostMinutes)
            return std::nullopt;
    }
    if (value < fewestMinutes)
        return std::nullopt;
    return value;
}

CLI::Option* addMinutesOption(CLI::App& command, int& minutes)
{
    const CLI::Validator wholeMinutes(
        [](std::string& text) { return parseMinutes(text) ? std::string() : std::string(minutesRule); }, "1-1000");
    // The check runs before the storing function, so parseMinutes has a value there to
    // dereference.
    return command
        .add_option_function<std::string>(
            "-m,--minutes", [&minutes](const std::string& text) { minutes = *parseMinutes(text); },
            "Length in whole minutes, 1 to 1000")
        ->check(wholeMinutes)
        ->default_str(std::to_string(minutes));
}
