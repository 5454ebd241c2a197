#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

inline constexpr const char* minutesRule = "minutes must be a whole number from 1 to 1000";

// Decimal digits only, so that 010 is ten and not eight (CLI11 reads a
// leading 0 as octal and 0x as hex); the value must be from 1 to 1000.
std::optional<int> parseMinutes(const std::string& text);

// Adds -m,--minutes to `command`; a valid value is stored in `minutes`,
// whose value is shown as the default; anything else is refused with
// minutesRule.
CLI::Option* addMinutesOption(CLI::App& command, int& minutes);
