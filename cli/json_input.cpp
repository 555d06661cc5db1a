#include "json_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "field_names.h"
#include "files/regular_file.h"
#include "printable_text.h"
#include "record/editor_fields.h"
#include "standard_input.h"
#include "text_checks.h"

namespace quill::cli {
namespace {

using Json = nlohmann::ordered_json;

// A JSON value for a message, cut short when it is long. An array or an object is only
// described: its text could nest deeper than any message needs (or a stack allows).
std::string shown(const Json& value) {
  if (value.is_array())
    return "an array of " + std::to_string(value.size()) +
           (value.size() == 1 ? " value" : " values");
  if (value.is_object())
    return "an object of " + std::to_string(value.size()) + (value.size() == 1 ? " key" : " keys");
  return shortened(value.dump());
}

// The value that set takes for a member, from the JSON value show writes for it; throws
// UsageError when the JSON value is of another kind.
struct JsonValue {
  const Json& value;
  const std::string& subject;

  [[noreturn]] void wrongKind(const char* wanted) const {
    throw UsageError(subject + ": " + wanted + " is needed, not " + shown(value));
  }

  std::string operator()(const TextMember&) const {
    // A script writes a number as a number; it is taken as the text of its decimal digits,
    // as typed. The parser keeps an integer exact, so 60000 stays "60000".
    if (value.is_number()) return value.dump();
    if (!value.is_string()) wrongKind("a text (a JSON string or number)");
    return value.get<std::string>();
  }
  std::string operator()(const ListSelection&) const {
    // null is an empty slot, which an empty VALUE gives.
    if (value.is_null()) return "";
    // A script writes a code as a number, which is taken as its digits.
    if (value.is_number_integer()) return value.dump();
    if (!value.is_string()) wrongKind("an entry (a JSON string or a code) or null");
    return value.get<std::string>();
  }
  std::string operator()(const bool&) const {
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (!value.is_number_integer()) wrongKind("a check state (0, 1, true or false)");
    return value.dump();
  }
  std::string operator()(const MedallionToggle&) const {
    if (!value.is_string()) wrongKind("a toggle state (\"OFF\" or \"ON\")");
    return value.get<std::string>();
  }
};

// The text of the object that source names, bounded as a state on standard input is.
std::string readSource(const std::string& source, const std::string& label) {
  FileDescriptor opened;
  if (source != "-") {
    opened = FileDescriptor(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!opened) throw UsageError("cannot read '" + source + "': " + std::strerror(errno));
  }
  std::string text;
  if (const Status read = readWithinLimit(opened ? opened.get() : STDIN_FILENO, text); !read)
    throw UsageError(label + ": " + read.cause());
  return text;
}

Json parse(const std::string& source, const std::string& label) {
  const std::string text = readSource(source, label);
  // The parser takes a NUL for the end of its input, so what follows one would pass
  // unread; JSON has no place for a raw NUL, inside a string or out.
  if (const auto nul = text.find('\0'); nul != std::string::npos) {
    throw UsageError(label + ": not one JSON object: a NUL byte at byte " + std::to_string(nul));
  }
  // The keys of each object open at a depth, so that a key given twice is refused: the
  // parser would keep one of the two without a word.
  std::vector<std::vector<std::string>> keys;
  const Json::parser_callback_t refuseTwice = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == Json::parse_event_t::key && !keys.empty()) {
      const std::string& key = parsed.get_ref<const std::string&>();
      std::vector<std::string>& seen = keys.back();
      if (std::find(seen.begin(), seen.end(), key) != seen.end())
        throw UsageError(label + ": the key '" + shortened(key) + "' is given twice");
      seen.push_back(key);
    }
    return true;
  };
  try {
    return Json::parse(text, refuseTwice);
  } catch (const Json::exception& error) {
    // The parser's message after its "[json.exception.parse_error.N] " tag: a syntax
    // error, or a number beyond the range of a double (out_of_range).
    const std::string_view what = error.what();
    const auto tag = what.find("] ");
    throw UsageError(label + ": not one JSON object: " +
                     std::string(tag == std::string_view::npos ? what : what.substr(tag + 2)));
  }
}

// The slot that a key of a partial list names: decimal digits, counted from 0. An index
// too large for any number is out of every range, which the member check then says.
std::size_t slotIndex(const std::string& name, const std::string& key) {
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), index);
  if (key.empty() || key.find_first_not_of("0123456789") != std::string::npos ||
      end != key.data() + key.size()) {
    throw UsageError(name + ": '" + shortened(key) +
                     "' is not a slot index (digits, counted from 0)");
  }
  return error == std::errc::result_out_of_range ? std::numeric_limits<std::size_t>::max() : index;
}

// The assignments of an object's keys, each checked against a record of its own.
class ObjectReader {
 public:
  ObjectReader() {
    const EditorFields shape;
    forEachMember(shape, [&](std::string_view name, std::optional<std::size_t> index, const auto&) {
      auto& count = m_members[std::string(name)];
      if (index) count = *index + 1;
    });
  }

  // The assignments of one key of the object; throws UsageError.
  void take(const std::string& key, const Json& value) {
    if (std::find(std::begin(kOutputOnlyKeys), std::end(kOutputOnlyKeys), key) !=
        std::end(kOutputOnlyKeys)) {
      return;
    }
    const auto member = m_members.find(memberNamed(key));
    const std::optional<std::size_t> slots = member->second;
    const std::string& name = member->first;
    if (const auto [named, added] = m_namedBy.emplace(name, key); !added) {
      throw UsageError("'" + shortened(named->second) + "' and '" + shortened(key) +
                       "' both name " + name + "; give each member once");
    }
    // show --json prints a member that no save writes, whole, as an array; fed back, it is
    // passed over as format is. Slots named one by one are an edit, which set refuses.
    if (slots && value.is_array() && value.size() == *slots && unsavedMember(name, std::nullopt))
      return;
    if (!slots) {
      add(name, std::nullopt, value, {});
    } else if (value.is_object()) {
      takeSlots(name, value);
    } else if (!value.is_array() || value.size() != *slots) {
      throw UsageError(name + ": an array of " + std::to_string(*slots) +
                       " values, or an object from slot index to value, is needed, not " +
                       shown(value));
    } else {
      for (std::size_t index = 0; index < *slots; ++index)
        add(name, index, value[index], {});
    }
  }

  std::vector<Assignment> assignments;

 private:
  // Some slots only, by their index: the others keep what the load found.
  void takeSlots(const std::string& name, const Json& value) {
    std::map<std::size_t, std::string> slotNamedBy;
    for (const auto& [at, slot] : value.items()) {
      const std::size_t index = slotIndex(name, at);
      if (const auto [named, added] = slotNamedBy.emplace(index, at); !added) {
        throw UsageError(name + ": '" + shortened(named->second) + "' and '" + shortened(at) +
                         "' both name slot " + std::to_string(index) + "; give each slot once");
      }
      std::string shown = name;
      shown += "[" + at + "]";
      add(name, index, slot, shown);
    }
  }

  void add(const std::string& name, std::optional<std::size_t> index, const Json& value,
           const std::string& typed) {
    Assignment assignment{name, index, {}, typed};
    const std::string subject = assignment.subject();
    forEachMember(m_scratch,
                  [&](std::string_view member, std::optional<std::size_t> at, auto& field) {
                    if (member == name && at == index)
                      assignment.value = JsonValue{value, subject}(field);
                  });
    applyAssignment(m_scratch, assignment);
    assignments.push_back(std::move(assignment));
  }

  // Each member with the number of its slots, none for a single member.
  std::map<std::string, std::optional<std::size_t>, std::less<>> m_members;
  // The key that named each member so far.
  std::map<std::string, std::string, std::less<>> m_namedBy;
  EditorFields m_scratch;
};

}  // namespace

std::vector<Assignment> assignmentsFromJson(const std::string& source) {
  // The path as given: the usage error escapes the whole message once.
  const std::string label = source == "-" ? "standard input" : "'" + source + "'";
  const Json object = parse(source, label);
  if (!object.is_object()) throw UsageError(label + ": not one JSON object but " + shown(object));
  ObjectReader reader;
  try {
    for (const auto& [key, value] : object.items())
      reader.take(key, value);
  } catch (const UsageError& error) {
    throw UsageError(label + ": " + error.message());
  }
  return std::move(reader.assignments);
}

std::vector<Assignment> assignmentsOf(const std::string& from,
                                      const std::vector<std::string>& arguments) {
  std::vector<Assignment> assignments;
  if (!from.empty()) assignments = assignmentsFromJson(from);
  EditorFields scratch;
  for (const std::string& argument : arguments) {
    assignments.push_back(parseAssignment(argument));
    applyAssignment(scratch, assignments.back());
  }
  return assignments;
}

}  // namespace quill::cli
