/*
 * Tallies checks and mismatches by group, moves the tallies between processes as tab-separated
 * lines, and prints them. In a child, Check feeds Add, and Records turns the result into text
 * closed by an "end" line. In the parent, AddRecords parses that text and replays it through
 * AddChecks and Add, so the limit on kept mismatches applies again across parts. Print then reads
 * the merged state. failing_, total_ and counts_ cover every mismatch, shown_ only those kept.
 */
#include "self_test_report.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "text_format.h"

// Indexed by Group, so the order must follow the enum; a group added there without a name here
// would leave a null pointer for printf. The names go into the JSON unescaped and must stay plain.
const char* const kGroupNames[kGroupCount] = {"forwarding", "fallbacks", "binding"};

namespace {

// A field of a record: tabs and line ends would end it, so none is left in it.
std::string Field(const std::string& text) {
    // A stray tab would add a field and make AddRecords drop the record for its field count; a
    // stray line end could even forge an "end" line.
    std::string field = text;
    for (char& character : field) {
        if (character == '\t' || character == '\n' || character == '\r') {
            character = ' ';
        }
    }
    return field;
}

// Empty fields are kept, so n tabs give n + 1 fields and the field counts in AddRecords hold even
// where a value is empty. An empty line gives one empty field, which makes fields[0] valid for any
// line.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = line.find('\t', start)) != std::string::npos; start = end + 1) {
        fields.push_back(line.substr(start, end - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

bool Number(const std::string& text, int& value) {
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test: strtol reads it as 0 and stops at the terminator, just as for
    // a good number. Trailing characters, as in "12x", are refused.
    if (text.empty() || *end != '\0' || number < 0 || number > 0x7FFFFFFF) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

// The bound keeps a number read from a child's output inside checks_, failing_ and kGroupNames.
bool GroupNumber(const std::string& text, int& group) {
    return Number(text, group) && group < kGroupCount;
}

}  // namespace

void Report::Check(int group, const std::string& context, const std::string& function,
                   const std::string& input, const std::string& expected,
                   const std::string& received) {
    // Counted whether or not the values agree. Add leaves checks_ alone, so a mismatch added
    // directly raises the failures without raising the checks.
    ++checks_[group];
    if (expected != received) {
        Add({group, context, function, input, expected, received});
    }
}

void Report::Add(const Mismatch& mismatch) {
    ++failing_[mismatch.group];
    ++total_;
    // The first use of a key creates it at 0. The test comes before the increment, so counts 0 to
    // 19 are kept and the 21st mismatch, which finds 20, is only counted.
    int& count = counts_[{mismatch.group, mismatch.function}];
    if (all_ || count < kShownMismatches) {
        shown_.push_back(mismatch);
    }
    ++count;
}

void Report::AddChecks(int group, int checks) {
    checks_[group] += checks;
}

void Report::SetSystemLibrary(const std::string& path, const std::string& state) {
    libraryPath_ = path;
    libraryState_ = state;
}

// The order matters to the reader: "mismatch" lines come before "more" lines, because AddRecords
// raises counts_ for both and a "more" read first would use up places for mismatches still to
// come.
std::string Report::Records() const {
    std::string records;
    for (int group = 0; group < kGroupCount; ++group) {
        records += "checks\t" + std::to_string(group) + "\t" + std::to_string(checks_[group]) + "\n";
    }
    for (const Mismatch& mismatch : shown_) {
        records += "mismatch\t" + std::to_string(mismatch.group) + "\t" + Field(mismatch.context) +
                   "\t" + Field(mismatch.function) + "\t" + Field(mismatch.input) + "\t" +
                   Field(mismatch.expected) + "\t" + Field(mismatch.received) + "\n";
    }
    // The mismatches that were counted but not kept.
    for (const auto& [key, count] : counts_) {
        // Mirrors the limit in Add: 27 mismatches of one function leave 20 in shown_ and give a
        // "more" record of 7. With all_ set nothing was dropped, so no such record is written.
        const int kept = all_ || count < kShownMismatches ? count : kShownMismatches;
        if (count > kept) {
            records += "more\t" + std::to_string(key.first) + "\t" + Field(key.second) + "\t" +
                       std::to_string(count - kept) + "\n";
        }
    }
    if (!libraryPath_.empty()) {
        records += "library\t" + Field(libraryPath_) + "\t" + Field(libraryState_) + "\n";
    }
    return records + "end\n";
}

int Report::AddRecords(const std::string& output) {
    // A part's records never begin with its "end" line, so that line follows a line end.
    const size_t last = output.rfind("\nend\n");
    // The 5 is the length of the marker with both its line ends, so the kept text ends in a line
    // end and the search for '\n' below always succeeds. Without a marker nothing is taken, and
    // the result is 0.
    const std::string records = last == std::string::npos ? "" : output.substr(0, last + 5);
    int ended = 0;
    size_t start = 0;
    while (start < records.size()) {
        const size_t end = records.find('\n', start);
        std::string line = records.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::vector<std::string> fields = Split(line);
        int group = 0;
        int count = 0;
        // The field count is tested before any field past the first is read. A line that fits none
        // of the forms is passed over without an error.
        if (fields[0] == "checks" && fields.size() == 3 && GroupNumber(fields[1], group) &&
            Number(fields[2], count)) {
            AddChecks(group, count);
        } else if (fields[0] == "mismatch" && fields.size() == 7 && GroupNumber(fields[1], group)) {
            // Add rather than Check, since the "checks" record already carries the number of
            // checks and Check would count this one twice.
            Add({group, fields[2], fields[3], fields[4], fields[5], fields[6]});
        } else if (fields[0] == "more" && fields.size() == 4 && GroupNumber(fields[1], group) &&
                   Number(fields[3], count)) {
            // Does what Add does for the totals, but has no details to keep. After 20 mismatches
            // and a "more" of 7, counts_ holds 27, as it did in the child.
            failing_[group] += count;
            total_ += count;
            counts_[{group, fields[2]}] += count;
        } else if (fields[0] == "library" && fields.size() == 3) {
            // A later "library" record replaces an earlier one.
            SetSystemLibrary(fields[1], fields[2]);
        } else if (fields[0] == "end" && fields.size() == 1) {
            ++ended;
        }
    }
    return ended;
}

void Report::Print(const std::string& module, bool json) const {
    // What --all would add, for each group and function.
    std::vector<std::pair<std::pair<int, std::string>, int>> more;
    // Worked out from the merged counts, not from single records: 15 mismatches in one part and 25
    // in the next make 40, of which 20 are shown and 20 are reported here.
    for (const auto& [key, count] : counts_) {
        if (!all_ && count > kShownMismatches) {
            more.emplace_back(key, count - kShownMismatches);
        }
    }
    if (json) {
        // JsonString supplies the quotes itself, so its values take a bare %s. The temporary
        // strings behind c_str() live until the printf call is over.
        std::printf("{\"module\": %s,\n \"codePage\": %u,\n \"systemLibrary\": "
                    "{\"path\": %s, \"state\": %s},\n \"groups\": {",
                    JsonString(module).c_str(), GetACP(), JsonString(libraryPath_).c_str(),
                    JsonString(libraryState_).c_str());
        for (int group = 0; group < kGroupCount; ++group) {
            std::printf("%s\"%s\": {\"checks\": %d, \"mismatches\": %d}", group == 0 ? "" : ", ",
                        kGroupNames[group], checks_[group], failing_[group]);
        }
        std::printf("},\n \"mismatches\": [");
        for (size_t index = 0; index < shown_.size(); ++index) {
            const Mismatch& mismatch = shown_[index];
            std::printf("%s\n  {\"group\": \"%s\", \"context\": %s, \"function\": %s, "
                        "\"input\": %s, \"expected\": %s, \"received\": %s}",
                        index == 0 ? "" : ",", kGroupNames[mismatch.group],
                        JsonString(mismatch.context).c_str(), JsonString(mismatch.function).c_str(),
                        JsonString(mismatch.input).c_str(), JsonString(mismatch.expected).c_str(),
                        JsonString(mismatch.received).c_str());
        }
        std::printf("],\n \"notShown\": [");
        for (size_t index = 0; index < more.size(); ++index) {
            std::printf("%s{\"group\": \"%s\", \"function\": %s, \"mismatches\": %d}",
                        index == 0 ? "" : ", ", kGroupNames[more[index].first.first],
                        JsonString(more[index].first.second).c_str(), more[index].second);
        }
        // The word null stands without quotes when there is no reason to give, so a script can
        // tell it from a text.
        std::printf("],\n \"stopped\": %s,\n \"passed\": %s}\n",
                    stopped_.empty() ? "null" : JsonString(stopped_).c_str(),
                    Passed() ? "true" : "false");
        return;
    }
    std::printf("pathlyn self-test of %s, code page %u\n", module.c_str(), GetACP());
    if (!libraryPath_.empty()) {
        std::printf("system library %s: %s\n", libraryPath_.c_str(), libraryState_.c_str());
    }
    for (int group = 0; group < kGroupCount; ++group) {
        std::printf("%-11s %6d checks, %d mismatches\n", kGroupNames[group], checks_[group],
                    failing_[group]);
    }
    for (const Mismatch& mismatch : shown_) {
        std::printf("MISMATCH %s, %s, %s, input %s: expected %s, received %s\n",
                    kGroupNames[mismatch.group], mismatch.context.c_str(),
                    mismatch.function.c_str(), mismatch.input.c_str(), mismatch.expected.c_str(),
                    mismatch.received.c_str());
    }
    for (const auto& [key, count] : more) {
        std::printf("and %d more mismatches of %s in %s (--all shows every one)\n", count,
                    key.second.c_str(), kGroupNames[key.first]);
    }
    if (!stopped_.empty()) {
        std::printf("%s\n", stopped_.c_str());
    }
    std::printf(Passed() ? "passed\n" : "FAILED\n");
}
