/*
 * Checks the texts of the about window: the version line is the prefix followed by the version
 * with its hyphens turned into dots, and the loaded texts come from the localisation table instead
 * of being bare keys.
 */
#include "shell/OVAboutAppViewController.h"

#include <gtest/gtest.h>

namespace {

TEST(AboutTextsTest, VersionFollowsThePrefixWithHyphensAsDots) {
    struct Case {
        const char* prefix;
        const char* version;
        const char* shown;
    };
    // Each hyphen is replaced on its own, so "--" becomes ".."; an empty version leaves just the
    // prefix.
    const Case cases[] = {
        {"Version ", "1.2.3", "Version 1.2.3"}, {"Version ", "1-2-3-beta", "Version 1.2.3.beta"},
        {"版本 ", "2.0-1", "版本 2.0.1"},       {"v", "--", "v.."},
        {"Version ", "", "Version "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OVAboutAppViewController::versionText(c.prefix, c.version), c.shown);
    }
}

TEST(AboutTextsTest, TextsComeFromTheLocalisationTable) {
    auto texts = OVAboutAppViewController::loadTexts();
    EXPECT_EQ(texts.appName, "Orvalle");
    EXPECT_EQ(texts.version.rfind("Version ", 0), 0u);
    EXPECT_EQ(texts.version.find('-'), std::string::npos);
    EXPECT_NE(texts.copyright, "copyright");
}

}  // namespace
