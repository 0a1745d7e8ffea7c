// The desktop's default application for one type of file, faked in the test's sandbox: an XDG
// application entry whose command is a small script that writes the path it was given into a
// record file, made the default for `mimeType` in the sandbox's mimeapps.list. What the program
// hands to "the default handler" then lands in the record, where the test reads it.
#pragma once

#include <string>

namespace testing_support {

class FakeDefaultHandler {
  public:
    // Installs the handler for `mimeType` (the sandbox's XDG folders must be in place).
    explicit FakeDefaultHandler(const std::string& mimeType);

    // The paths the handler was started with, one a line ("" before any).
    std::string opened() const;
    const std::string& recordPath() const { return record_; }

  private:
    std::string record_;
};

}  // namespace testing_support
