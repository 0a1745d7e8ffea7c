// Local thumbnails from media made in the test: pictures either side of the size rule, a video
// frame, music artwork, kinds' icons, the cache and the limit of three makers at once.
#include "media/MediaFixtures.h"
#include "services/PictureFixtures.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"
#include "support/TestSupport.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;
using picture_fixture::decode;
using picture_fixture::homeFile;

ZMFunctionTools& tools() {
    return ZMFunctionTools::shareFunctionTools();
}

std::optional<Bytes> thumb(const std::string& path) {
    return tools().acquireLocalFileThumbImgWithPath(path, true);
}

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The cache name is the MD5 of the source's path, not of its contents, so tests can work out where
// a thumbnail will be before it is made.
std::string cacheFileOf(const std::string& path) {
    return ZMSDKTools::smallImageCacheFolderPath() + "/" + ZMSDKTools::md5ForString(path);
}

// The loader owns the picture it returns, so a reference is taken before the loader is released.
// The caller must unref the result, which is null when the bytes can't be decoded.
GdkPixbuf* pixbufOf(const Bytes& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

// A noise JPEG padded after its end marker to exactly `size` bytes.
bool writeJpegOfSize(const std::string& path, size_t size) {
    const std::string png = homeFile("noise-source.png");
    if (!picture_fixture::writeNoisePng(png, 200, 150, false)) return false;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    gchar* buffer = nullptr;
    gsize length = 0;
    bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "jpeg", nullptr, "quality",
                                           "90", nullptr);
    g_object_unref(pixbuf);
    // Padding can only add bytes, so a picture that already encodes to more than the wanted size
    // can't be used.
    if (!saved || length > size) return false;
    std::string bytes(buffer, length);
    g_free(buffer);
    // Decoders stop at the JPEG end marker, so the zeros change the file's size but not its
    // picture. Two files can then hold the same 200x150 image and differ by a single byte.
    bytes.resize(size, '\0');
    testing_support::writeFile(path, bytes);
    return true;
}

}  // namespace

TEST(ThumbnailTest, PicturesEitherSideOfTheSizeRule) {
    const std::string atLimit = homeFile("at-limit.jpg");
    const std::string overLimit = homeFile("over-limit.jpg");
    // The limit is 100 * 1024 = 102,400 bytes, and it is inclusive: this file is within it and the
    // next, at 102,401, is over.
    ASSERT_TRUE(writeJpegOfSize(atLimit, 102'400));
    ASSERT_TRUE(writeJpegOfSize(overLimit, 102'401));

    auto kept = thumb(atLimit);
    ASSERT_TRUE(kept);
    auto keptPicture = decode(text(*kept));
    EXPECT_EQ(keptPicture.format, "jpeg");
    EXPECT_EQ(keptPicture.width, 200) << "re-encoded once at its own size";
    EXPECT_EQ(keptPicture.height, 150);

    auto shrunk = thumb(overLimit);
    ASSERT_TRUE(shrunk);
    auto shrunkPicture = decode(text(*shrunk));
    EXPECT_EQ(shrunkPicture.format, "jpeg");
    EXPECT_LE(shrunk->size(), 102'400u);
    EXPECT_LT(shrunkPicture.width, 200) << "one byte over the rule is shrunk";
    EXPECT_LT(shrunkPicture.height, 150);

    // Bytes that no decoder reads are kept as they are.
    const std::string broken = homeFile("broken.png");
    testing_support::writeFile(broken, "not a picture");
    // value_or turns a missing thumbnail into empty bytes, so that case fails as a mismatch
    // instead of reading an empty optional.
    EXPECT_EQ(text(thumb(broken).value_or(Bytes{})), "not a picture");
}

// Large pictures come down to the limit in their proportions, and not far below it: a picture made
// much smaller than the limit allows would be a poor thumbnail however fast it was made.
TEST(ThumbnailTest, LargePicturesComeDownCloseToTheLimitInTheirProportions) {
    struct Case {
        const char* name;
        int width, height;
    } cases[] = {{"wide.jpg", 1200, 900}, {"tall.jpg", 360, 1700}, {"strip.jpg", 3000, 160}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = homeFile(std::string(c.name) + ".png");
        // Noise compresses badly, which keeps these files far above the limit.
        ASSERT_TRUE(picture_fixture::writeNoisePng(png, c.width, c.height, false));
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
        ASSERT_TRUE(pixbuf);
        const std::string path = homeFile(c.name);
        ASSERT_TRUE(
            gdk_pixbuf_save(pixbuf, path.c_str(), "jpeg", nullptr, "quality", "90", nullptr));
        g_object_unref(pixbuf);
        // At more than four times the limit, one slight reduction is not enough, so the search for
        // a fitting size is really exercised.
        ASSERT_GT(std::filesystem::file_size(path), 4u * 102'400u);

        auto made = thumb(path);
        ASSERT_TRUE(made);
        const auto picture = decode(text(*made));
        EXPECT_EQ(picture.format, "jpeg");
        EXPECT_LE(made->size(), 102'400u);
        // The floor of 80,000 bytes is about 78% of the limit. It catches a maker that overshoots,
        // for example by halving the sides until the result fits.
        EXPECT_GE(made->size(), 80'000u) << picture.width << "x" << picture.height;
        const double ratio = static_cast<double>(c.width) / c.height;
        // The tolerance is relative because whole-pixel rounding weighs most on a narrow side. The
        // strip's ratio is 3000 / 160 = 18.75, so anything from about 17.8 to 19.7 passes.
        EXPECT_NEAR(static_cast<double>(picture.width) / picture.height, ratio, ratio * 0.05);
    }
}

TEST(ThumbnailTest, AVideoGivesItsFrameAtAThirdAndOtherVideosTheIcon) {
    const std::string video = homeFile("clip.mp4");
    ASSERT_TRUE(media_fixture::writeTestVideo(video, 640, 360, 30, 10));
    auto frame = thumb(video);
    ASSERT_TRUE(frame);
    EXPECT_EQ(decode(text(*frame)).format, "jpeg");
    GdkPixbuf* pixbuf = pixbufOf(*frame);
    ASSERT_TRUE(pixbuf);
    // The frame is scaled by 400 / 640 = 0.625, and 360 * 0.625 = 225 keeps the proportions.
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 400);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 225);
    // Addresses the pixel at column 200, row 112, the middle of 400x225. The row step must be the
    // rowstride, since rows may be padded beyond width times channels.
    const guchar* centre = gdk_pixbuf_get_pixels(pixbuf) + 112 * gdk_pixbuf_get_rowstride(pixbuf) +
                           200 * gdk_pixbuf_get_n_channels(pixbuf);
    // Video and JPEG coding both shift colours a little, so the channels are checked against wide
    // bounds and not exact values.
    EXPECT_GT(centre[1], 150) << "the middle third is green";
    EXPECT_LT(centre[0], 80);
    EXPECT_LT(centre[2], 80);
    g_object_unref(pixbuf);

    // A kind without a frame reader, and a video whose frame cannot be made, get the video icon.
    const std::string avi = homeFile("clip.avi");
    // The same bytes under another extension: the mp4 gave a frame, so the icon here comes from
    // the kind the name indicates and not from unreadable content.
    std::filesystem::copy_file(video, avi);
    const std::string broken = homeFile("broken.mov");
    testing_support::writeFile(broken, std::string(4096, 'x'));
    auto aviIcon = thumb(avi);
    auto brokenIcon = thumb(broken);
    ASSERT_TRUE(aviIcon);
    ASSERT_TRUE(brokenIcon);
    // Two different reasons for having no frame lead to byte-identical icons.
    EXPECT_EQ(*aviIcon, *brokenIcon);
    EXPECT_EQ(decode(text(*aviIcon)).width, 256);
    EXPECT_NE(*aviIcon, *thumb(homeFile("clip.mp4"))) << "the frame, from the cache";
}

TEST(ThumbnailTest, MusicArtworkIsReturnedAsStoredElseTheMusicIcon) {
    const Bytes png = media_fixture::pngPicture(16, 0x3366ccff);

    const std::string withArt = homeFile("with-art.mp3");
    ASSERT_TRUE(media_fixture::writeMp3WithArtwork(withArt, png, "image/png"));
    auto artwork = thumb(withArt);
    ASSERT_TRUE(artwork);
    EXPECT_EQ(*artwork, png) << "the embedded bytes, not re-encoded";

    const std::string plain = homeFile("plain.mp3");
    // With no picture bytes given, this file has no artwork to return and falls back to the icon.
    ASSERT_TRUE(media_fixture::writeMp3WithArtwork(plain, {}, "image/png"));
    auto icon = thumb(plain);
    ASSERT_TRUE(icon);
    EXPECT_EQ(decode(text(*icon)).format, "jpeg");
    const std::string report = homeFile("report.txt");
    testing_support::writeFile(report, "text");
    EXPECT_NE(*icon, thumb(report).value_or(Bytes{})) << "each kind has its own icon";
}

TEST(ThumbnailTest, TheCacheHoldsTheFirstAnswerAndNothingIsMadeForFoldersOrMissingFiles) {
    const std::string doc = homeFile("notes.txt");
    testing_support::writeFile(doc, "some notes");
    auto first = thumb(doc);
    ASSERT_TRUE(first);
    const std::string cached = cacheFileOf(doc);
    // The cache file holds exactly the bytes the caller received, so a later answer can be read
    // from it unchanged.
    EXPECT_EQ(testing_support::readFile(cached), text(*first));
    struct stat st {};
    ASSERT_EQ(::stat(cached.c_str(), &st), 0);
    // Readable and writable by the owner alone, since a thumbnail shows what is in the user's
    // files.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Served from the cache even when the file is gone.
    std::filesystem::remove(doc);
    EXPECT_EQ(thumb(doc), first);

    std::filesystem::create_directories(homeFile("folder.jpg"));
    // A folder is refused even when its name looks like a picture's. No cache file may be left for
    // these paths: the cache answers without needing the source, so a stray entry would go on
    // answering for it.
    for (const std::string& path :
         {homeFile("folder.jpg"), homeFile("missing.png"), std::string()}) {
        EXPECT_FALSE(thumb(path)) << path;
        EXPECT_FALSE(std::filesystem::exists(cacheFileOf(path))) << path;
    }
}

// A system crash can leave a cache file empty: that is no thumbnail, and it is made again.
TEST(ThumbnailTest, AnEmptyCacheFileIsMadeAgain) {
    const std::string doc = homeFile("emptied.txt");
    testing_support::writeFile(doc, "some notes");
    const std::string cached = cacheFileOf(doc);
    // When this test runs alone nothing has created the cache folder yet, so it is made here.
    std::filesystem::create_directories(std::filesystem::path(cached).parent_path());
    testing_support::writeFile(cached, "");

    auto made = thumb(doc);
    ASSERT_TRUE(made);
    EXPECT_EQ(decode(text(*made)).format, "jpeg");
    // The new thumbnail must also replace the empty file, or each later request would have to make
    // it again.
    EXPECT_EQ(testing_support::readFile(cached), text(*made));
}

TEST(ThumbnailTest, AFourthMakerWaitsForOneOfTheThree) {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    int released = 0;
    const std::string cachedPath = homeFile("cached.txt");
    testing_support::writeFile(cachedPath, "x");
    // Made before the hook is installed. Afterwards the making of this thumbnail would itself stop
    // in the hook.
    ASSERT_TRUE(thumb(cachedPath));
    ZMFunctionTools::setThumbnailMakingHookForTesting([&](const std::string&) {
        std::unique_lock<std::mutex> lock(mutex);
        // Makers are numbered in the order they enter, and number n leaves once released reaches
        // n. Setting released to 1 therefore frees just the first, and 4 frees them all. The wait
        // gives up the mutex, so other makers can enter meanwhile.
        int mine = ++entered;
        changed.notify_all();
        changed.wait(lock, [&] { return released >= mine; });
    });

    std::vector<std::thread> makers;
    for (int i = 0; i < 4; ++i) {
        // Each maker gets a file of its own, so none is answered from the cache and all four need
        // a place.
        std::string path = homeFile("doc" + std::to_string(i) + ".txt");
        testing_support::writeFile(path, "x");
        makers.emplace_back([path] { thumb(path); });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered == 3; }));
    }
    // Three places are taken: the fourth maker cannot have one.
    EXPECT_FALSE(tools().thumbImg_semaphore().try_acquire());
    EXPECT_EQ(entered, 3);
    // A cached path answers meanwhile.
    EXPECT_TRUE(thumb(cachedPath));

    {
        std::lock_guard<std::mutex> lock(mutex);
        // The first maker finishes and gives its place back, which is what lets the fourth reach
        // the hook.
        released = 1;
    }
    changed.notify_all();
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered == 4; }));
        released = 4;
    }
    changed.notify_all();
    // The hook uses this test's mutex, condition variable and counters by reference, so the makers
    // must be done before those go out of scope. It is removed next so that no later test calls
    // it.
    for (auto& maker : makers) maker.join();
    ZMFunctionTools::setThumbnailMakingHookForTesting(nullptr);
}
