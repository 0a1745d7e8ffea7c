// The About window's texts: name, version and copyright, looked up when the view loads.
#pragma once

#include <string>

class OVAboutAppViewController {
  public:
    struct Texts {
        std::string appName;
        std::string version;
        std::string copyright;
    };
    // The localised "version" text directly followed by the short version with every "-" a ".".
    static std::string versionText(const std::string& versionPrefix,
                                   const std::string& shortVersion);
    // The three texts in the current language.
    static Texts loadTexts();
};
