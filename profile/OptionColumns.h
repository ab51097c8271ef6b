// The columns of the profile option value: one table that names, per column, its width, how
// its bytes hold the value and the fields of the profile record it keeps. The option value's
// writer and reader both walk it, and so does the profile tool, which sets and shows the
// fields by name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "profile/SyncProfileBase.h"

namespace profile {

class OptionWriter;
class OptionReader;

// A field of the record, reached from the record.
template <class T>
using FieldAccess = T& (*)(tSyncProfileBase&);
using FieldRef =
    std::variant<FieldAccess<bool>, FieldAccess<int>, FieldAccess<Int64>, FieldAccess<BYTE>,
                 FieldAccess<DWORD>, FieldAccess<double>, FieldAccess<WideString>,
                 FieldAccess<AnsiString>, FieldAccess<TAdditionalTime>>;

// How a field reads and shows as text.
enum class OptionKind {
  Flag,            // yes / no
  Number,          // a whole number within the field's range
  Real,            // a number with decimals
  DateTime,        // YYYY-MM-DD HH:MM:SS
  TimeOfDay,       // HH:MM
  AdditionalTime,  // HH:MM, or off
  Text,
  Path,    // a folder, or a URL that is shown and taken only without a password
  Secret,  // a password: never shown, never taken from the command line
};

struct OptionField {
  const char* name;  // the option's name, e.g. "PartialFileUpdating", "LeftFtp.Port"
  FieldRef ref;
  OptionKind kind;
  Int64 low = 0;  // Number: the range the column keeps
  Int64 high = 0;
  Int64 requiredBits = 0;  // Number: the bits every value but 0 has
  int bit = -1;            // in a column of flag bits: the field's bit
  bool inverted = false;   // ... which is set while the field is off
  bool derived = false;    // storing the profile sets it from other settings
  // The name the option was listed under before it had one that tells its meaning; still
  // taken, so that stored scripts keep working.
  const char* formerName = nullptr;
};

struct OptionColumn;
using OptionWrite = void (*)(OptionWriter&, const OptionColumn&, tSyncProfileBase&);
using OptionRead = void (*)(const OptionReader&, const OptionColumn&, tSyncProfileBase&);

struct OptionColumn {
  std::size_t column;  // 1-based
  int width;
  std::vector<OptionField> fields;
  OptionWrite write;
  OptionRead read = nullptr;  // nothing: not read, or read together with another column
  Int64 param = 0;            // the codec's number: a default, an offset, a base character
  Int64 param2 = 0;           // a second one: a maximum, the reading of other bytes, raw bits
  // Layouts whose format character lies below `since` did not have the column: their
  // fields take `older` (a number, or an empty text for 0), or keep their value without one.
  unsigned char since = 0;
  std::optional<Int64> older{};
  // Read after the other columns, because its reading needs fields of later ones.
  bool late = false;
  // The column holds the results and times of runs, the machine stamp or constants rather
  // than settings: a settings comparison leaves it out. Besides the last run, run-state
  // time, machine stamp and ModifiedStamp this includes the schedule times a run moves on
  // (ScheduleTime, NextRun, NextFullRun): a save that only moves them must not count as a
  // change, or the missed-run check would take every such save for an edit.
  bool runState = false;
  const char* constant = nullptr;  // the bytes of a column that always holds the same
};

// The columns of the current layout, in column order.
const std::vector<OptionColumn>& OptionColumnTable();

// The stored options that list sections of their own keep rather than the option value
// (the mask texts).
const std::vector<OptionField>& ListSectionFields();
// The flags the option value has no column for, kept together in one text of their own as
// "Name=1;Name=0".
const std::vector<OptionField>& SideValueFields();
// Every stored option: the option value's fields in column order, then the list sections',
// then the flags kept beside the option value.
std::vector<const OptionField*> StoredOptionFields();

// The field of that name; nothing for a name no stored option has.
const OptionField* FindOptionField(std::string_view name);
// The column that keeps the field; nothing for a field of a list section.
const OptionColumn* FindColumnOfField(const OptionField& field);
// The column that keeps a field of the option value.
const OptionColumn& ColumnOfField(const OptionField& field);
// The first column of the option value's field of that name.
std::size_t OptionColumnOf(std::string_view fieldName);

// The field's value as text, in the form SetOptionFromText takes.
std::string OptionValueText(const OptionField& field, tSyncProfileBase& profile);
// Sets the field from text; the problem, for the user, when the text is no value the field
// takes (the field is then unchanged).
std::optional<std::string> SetOptionFromText(const OptionField& field, tSyncProfileBase& profile,
                                             std::string_view text);
// The values a field takes, as told to the user ("yes or no", "a whole number from 0 to 9").
std::string AcceptedValuesText(const OptionField& field);
// Whether the field's value is or holds a password, which is never shown.
bool HoldsPassword(const OptionField& field, tSyncProfileBase& profile);
// The kind of value, one word ("flag", "number", ...).
const char* OptionKindName(OptionKind kind);
// A one-line meaning of the field.
std::string OptionMeaning(const OptionField& field);

}  // namespace profile
