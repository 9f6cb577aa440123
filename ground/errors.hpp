// The ground of the package: its numbered reports and the one failure path. Every layer links it
// and it depends on nothing but the standard library. Deep code names the report it raises; this
// table supplies the code and the exact text (double blanks and spellings are part of the output
// and stay as they are). report_error throws VorlakError; the package never catches it, so a
// failed call unwinds to the caller with nothing half-written that a later call could depend on.
#pragma once

#include <cstdint>
#include <exception>
#include <string_view>

namespace ground {

// The numbers of the reports, the one home of each.
enum class Code : std::int32_t {
  kLdtablTooSmall = 1,    // LDTABL < NROW
  kNegativeCell = 2,      // a cell below zero (or not a number)
  kAllZero = 3,           // the table total is 0
  kTooFewColumns = 4,     // NCOL < 2
  kKeyOverflow = 5,       // the largest node key does not fit in 32 bits
  kLdkeyTooSmall = 6,     // the bound cache or a key table is full: a larger arena may cure it
  kLdstpTooSmall = 7,     // the past-value entries are full: a larger arena may cure it
  kSortStackFull = 20,    // never reached by a table the arena holds
  kLongestPathFull = 30,  // the longest-path search overflowed: not cured by a larger arena
  kOutOfWorkspace = 40,   // the arena cannot hold the layout: a larger arena cures it
};

constexpr std::int32_t number(Code code) { return static_cast<std::int32_t>(code); }

// Codes that a larger arena can cure.
constexpr bool needs_more_room(std::int32_t code) {
  return code == number(Code::kLdkeyTooSmall) || code == number(Code::kLdstpTooSmall) ||
         code == number(Code::kOutOfWorkspace);
}

// One entry per raising site: a code can have more than one text.
enum class Report {
  kLdtablTooSmall,       // 1: LDTABL < NROW
  kNegativeCell,         // 2: a cell below zero (or not a number)
  kAllZero,              // 3: the table total is 0
  kTooFewColumns,        // 4: NCOL < 2
  kKeyOverflow,          // 5: the largest node key does not fit in 32 bits
  kBoundCacheFull,       // 6: no slot of the bound cache for a child
  kKeyTableFull,         // 6: no slot of the node store's next half for a key
  kEntriesFullNewKey,    // 7: no entry left for a key new to the next half
  kEntriesFullNewValue,  // 7: no entry left for a new past value of a stored key
  kSortStackFull,        // 20: the sort's pending-segment stack is full
  kLongestPathFull,      // 30: the longest-path search has no slot for a child (or no key for it)
  kOutOfWorkspace,       // 40: the arena cannot hold the layout
};

struct ReportText {
  std::int32_t code;
  std::string_view message;
};

constexpr ReportText report_text(Report report) {
  switch (report) {
    case Report::kLdtablTooSmall:
      return {number(Code::kLdtablTooSmall), "NROW must be less than or equal to LDTABL."};
    case Report::kNegativeCell:
      return {number(Code::kNegativeCell), "All elements of TABLE must be positive."};
    case Report::kAllZero:
      return {number(Code::kAllZero),
              "All elements of TABLE are zero.  PRT and PRE are set to missing values (NaN, not "
              "a number)."};
    case Report::kTooFewColumns:
      return {number(Code::kTooFewColumns), "NCOL must be greater than 1.0."};
    case Report::kKeyOverflow:
      return {number(Code::kKeyOverflow),
              "The hash table key cannot be computed because the largest key is larger than the "
              "largest representable integer.  The algorithm cannot proceed."};
    case Report::kBoundCacheFull:
      return {number(Code::kLdkeyTooSmall),
              "LDKEY is too small.  It is not possible to give thevalue of LDKEY required, but you "
              "could try doubling LDKEY (and possibly LDSTP)."};
    case Report::kKeyTableFull:
      return {number(Code::kLdkeyTooSmall),
              "LDKEY is too small for this problem.  It is not possible to estimate the value of "
              "LDKEY required, but twice the current value may be sufficient."};
    case Report::kEntriesFullNewKey:
      return {number(Code::kLdstpTooSmall),
              "LDSTP is too small for this problem.  It is not possible to estimate the value of "
              "LDSTP required, but twice the current value may be sufficient."};
    case Report::kEntriesFullNewValue:
      return {number(Code::kLdstpTooSmall),
              "LDSTP is too small for this problem.  It is not possible to estimate the value of "
              "LDSTP rerquired, but twice the current value may be sufficient."};
    case Report::kSortStackFull:
      return {number(Code::kSortStackFull), "This should never occur."};
    case Report::kLongestPathFull:
      return {number(Code::kLongestPathFull),
              "Stack length exceeded in v3rlak.  This problem should not occur."};
    case Report::kOutOfWorkspace:
      return {number(Code::kOutOfWorkspace), "Out of workspace."};
  }
  return {0, ""};
}

// What a failed call of the package throws. The message refers to static text, so copying and
// throwing it never allocates a string.
class VorlakError : public std::exception {
 public:
  explicit VorlakError(Report report) : report_(report), text_(report_text(report)) {}
  Report report() const noexcept { return report_; }
  std::int32_t code() const noexcept { return text_.code; }
  std::string_view message() const noexcept { return text_.message; }
  const char* what() const noexcept override { return text_.message.data(); }

 private:
  Report report_;
  ReportText text_;
};

[[noreturn]] inline void report_error(Report report) { throw VorlakError(report); }

}  // namespace ground
