// Reader of localisation tables: lines of the form  "key" = "text";  in UTF-8, with /* */ and //
// comments. Inside quotes the escapes \" \\ \n \t \r \' and \uXXXX / \UXXXX (UTF-16 units,
// surrogate pairs joined) are understood; any other escaped character stands for itself. Text that
// is not UTF-8, or that would hold a NUL, is refused.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class StringsFile {
  public:
    struct ParseResult {
        // Entries in file order, duplicates included (the table keeps the last one).
        std::vector<std::pair<std::string, std::string>> entries;
        bool ok = true;
        // 1-based line of the first error, 0 when there is none.
        size_t errorLine = 0;
        std::string error;
    };

    // Parses the text. On an error the entries before it are kept.
    static ParseResult parse(std::string_view text);

    // Reads and parses a file; a missing file gives an empty table that is not ok.
    static StringsFile load(const std::string& path);

    StringsFile() = default;
    explicit StringsFile(const ParseResult& parsed);

    // The text of `key`, or nullptr when the table has none.
    const std::string* find(const std::string& key) const;
    const std::map<std::string, std::string>& table() const { return table_; }
    bool ok() const { return ok_; }

  private:
    std::map<std::string, std::string> table_;
    bool ok_ = false;
};
