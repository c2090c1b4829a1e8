// The self-test's findings: the count of checks of each group and the mismatches. A child
// writes its part as records, one a line; the parent gathers them and prints them for people
// (the first mismatches of each function, the rest counted) or as one JSON object.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

enum Group { kForwarding, kFallbacks, kBinding, kGroupCount };
extern const char* const kGroupNames[kGroupCount];

// How many mismatches of one function in one group are shown without --all.
constexpr int kShownMismatches = 20;

struct Mismatch {
    int group;
    std::string context;
    std::string function;
    std::string input;  // hexadecimal bytes, "empty", "null", or "-" for no path
    std::string expected;
    std::string received;
};

class Report {
public:
    explicit Report(bool all) : all_(all) {}

    void Check(int group, const std::string& context, const std::string& function,
               const std::string& input, const std::string& expected, const std::string& received);
    void Add(const Mismatch& mismatch);
    void AddChecks(int group, int checks);

    // The child's side: the records of this report.
    std::string Records() const;
    // The parent's side: adds the records of the parts that a child finished (what follows its
    // last "end" is of a part it did not finish); the number of those parts.
    int AddRecords(const std::string& records);

    // What the forwarding part found of the system library, for the report's heading.
    void SetSystemLibrary(const std::string& path, const std::string& state);

    // Why the parts after the last one were not run.
    void SetStopped(const std::string& why) { stopped_ = why; }

    void Print(const std::string& module, bool json) const;
    bool Passed() const { return total_ == 0; }

private:
    bool all_;
    int checks_[kGroupCount] = {};
    int failing_[kGroupCount] = {};
    int total_ = 0;
    std::vector<Mismatch> shown_;
    // Mismatches of each group and function: all counted, the first kShownMismatches kept.
    std::map<std::pair<int, std::string>, int> counts_;
    std::string libraryPath_;
    std::string libraryState_;
    std::string stopped_;
};
