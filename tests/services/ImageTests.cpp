// Pictures for uploads: bounded reading and decoding, and JPEG data shrunk under a limit.
#include "services/PictureFixtures.h"
#include "services/ZMImage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

using picture_fixture::decode;
using picture_fixture::homeFile;
using picture_fixture::writeNoisePng;

}  // namespace

TEST(ImageTest, ShrinksBySquareRootOfLimitOverBitmapLength) {
    std::string path = homeFile("noise.png");
    ASSERT_TRUE(writeNoisePng(path, 300, 200, false));
    auto image = ZMImage::imageWithContentsOfFile(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bitmapLength(), 300 * 200 * 3);

    for (int64_t limit : {int64_t{40'000}, int64_t{8'000}}) {
        SCOPED_TRACE(limit);
        auto data = image->jpegRepresentationShrunkToLimit(limit);
        ASSERT_TRUE(data);
        EXPECT_LE(static_cast<int64_t>(data->size()), limit);
        auto decoded = decode(std::string(data->begin(), data->end()));
        EXPECT_EQ(decoded.format, "jpeg");
        // Each side times sqrt(limit / bitmap length), cut to whole pixels: 141 × 94 and 63 × 42.
        float factor = std::sqrt(static_cast<float>(static_cast<double>(limit) / 180000.0));
        EXPECT_EQ(decoded.width, static_cast<int>(300 * factor));
        EXPECT_EQ(decoded.height, static_cast<int>(200 * factor));
    }
}

TEST(ImageTest, ATinyLimitEndsWhenAPassChangesNothing) {
    std::string path = homeFile("dot.png");
    ASSERT_TRUE(writeNoisePng(path, 4, 4, true));
    auto image = ZMImage::imageWithContentsOfFile(path);
    ASSERT_TRUE(image);
    // No JPEG is 10 bytes long: it shrinks pass after pass down to a single pixel, where a pass
    // no longer changes the length, and stops there.
    auto data = image->jpegRepresentationShrunkToLimit(10);
    ASSERT_TRUE(data);
    auto decoded = decode(std::string(data->begin(), data->end()));
    EXPECT_EQ(decoded.format, "jpeg");
    EXPECT_EQ(decoded.width, 1);
    EXPECT_EQ(decoded.height, 1);
}

TEST(ImageTest, ReadingIsBounded) {
    std::string big = homeFile("big.bin");
    {
        // A file one byte over the limit (sparse: it takes no space on disk).
        testing_support::writeFile(big, "");
        std::filesystem::resize_file(big, ZMImage::kMaxFileBytes + 1);
    }
    std::string text = homeFile("text.png");
    testing_support::writeFile(text, "not a picture");
    std::string folder = homeFile("folder.png");
    std::filesystem::create_directories(folder);

    for (const std::string& path : {big, text, folder, homeFile("missing.png")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(ZMImage::imageWithContentsOfFile(path));
    }
    EXPECT_FALSE(ZMImage::imageWithData({}));
}

TEST(ImageTest, HugeDimensionsAreDecodedWithinThePixelBound) {
    // A few hundred bytes that describe a 10000 × 5000 picture.
    std::string path = homeFile("huge.svg");
    testing_support::writeFile(
        path, R"(<svg xmlns="http://www.w3.org/2000/svg" width="10000" height="5000">)"
              R"(<rect width="10000" height="5000" fill="#3a6"/></svg>)");
    auto image = ZMImage::imageWithContentsOfFile(path);
    ASSERT_TRUE(image);
    EXPECT_LE(static_cast<int64_t>(image->width()) * image->height(), ZMImage::kMaxPixels);
    EXPECT_GT(static_cast<int64_t>(image->width()) * image->height(), ZMImage::kMaxPixels * 9 / 10);
    EXPECT_NEAR(static_cast<double>(image->width()) / image->height(), 2.0, 0.01);
}

// The estimate of a JPEG's length from a sample of its rows stays near the real length, for
// pictures that compress badly and well, tall and short.
TEST(ImageTest, TheEstimatedJpegLengthIsNearTheRealOne) {
    struct Case {
        const char* name;
        int width, height;
        bool noise;
    } cases[] = {{"noise-wide.png", 640, 480, true},
                 {"noise-short.png", 500, 100, true},
                 {"smooth.png", 800, 600, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = homeFile(c.name);
        if (c.noise) {
            ASSERT_TRUE(writeNoisePng(path, c.width, c.height, false));
        } else {
            GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, c.width, c.height);
            guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
            const int stride = gdk_pixbuf_get_rowstride(pixbuf);
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    guchar* p = pixels + y * stride + x * 3;
                    p[0] = static_cast<guchar>(x * 255 / c.width);
                    p[1] = static_cast<guchar>(y * 255 / c.height);
                    p[2] = static_cast<guchar>((x + y) % 256);
                }
            }
            ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
            g_object_unref(pixbuf);
        }
        auto image = ZMImage::imageWithContentsOfFile(path);
        ASSERT_TRUE(image);
        auto real = image->jpegRepresentation(100);
        auto estimate = image->estimatedJpegLength(100);
        ASSERT_TRUE(real);
        ASSERT_TRUE(estimate);
        const double length = static_cast<double>(real->size());
        EXPECT_NEAR(static_cast<double>(*estimate), length, length * 0.1);
    }
}
