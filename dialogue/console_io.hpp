// The console's only door to the run-time's sequential text I/O: list-directed reads on unit 5,
// list-directed and formatted writes on unit 6, and STOP. Everything the user sees or types passes
// through here, so the rest of the dialogue never touches an I/O control block. Faulty or
// exhausted input never returns from a read: the run-time writes its diagnostic and aborts.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace dialogue {

// A list-directed record of one text item, or an empty line when the text is empty.
void write_list_line(std::string_view text);

// A newline, then the text; the record stays open and standard output is flushed, so the
// text is visible while the next read waits.
void write_prompt(std::string_view text);

// A newline, then the text as a record of its own.
void write_heading(std::string_view text);

// One echo record: a blank, then every value as a whole number in six columns, twelve fields
// to a line.
void write_row(std::span<const double> values);

// A newline, then the label directly followed by the value in eight columns with six decimals,
// the leading zero kept.
void write_result(std::string_view label, double value);

// One list-directed record: the prefix, the code, a blank and the message.
void write_error_report(std::string_view prefix, std::int32_t code, std::string_view message);

// The empty STOP: flushes the units and ends the process with status 0.
[[noreturn]] void stop();

// One list-directed read of two integers. A null value leaves its variable as it was.
void read_integers(std::int32_t& first, std::int32_t& second);

// One list-directed read of a real into each item, in order; with no items it still discards the
// rest of one input line.
void read_reals(std::span<double* const> items);

// One list-directed read of a character string; the variable takes its first character.
void read_character(char& reply);

}  // namespace dialogue
