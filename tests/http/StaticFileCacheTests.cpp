/*
 * Tests a cache that answers for files from memory and goes back to the disk only after a second
 * has passed for that path. Callers first ask status() what a path is, then hand that status to
 * contents(), which gives the bytes and entity tag, or nothing if the file is not kept. Time moves
 * only when a test advances the manual clock, and the counters of stats and reads show when the
 * disk was really touched.
 */
#include "http/StaticFileCache.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace testing_support {
namespace {

// GLib may return a null pointer for empty bytes, and a string must not be built from null, so an
// empty literal takes its place.
std::string bytesText(const StaticFileCache::Contents& contents) {
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(contents.bytes.get(), &size));
    return std::string(data ? data : "", size);
}

class StaticFileCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = sandboxRoot() + "/static-cache";
        std::filesystem::create_directories(dir);
        path = dir + "/page.html";
        writeFile(path, "first");
    }

    // Declared before the cache, so the manual clock is in place before the cache is built and
    // until after it is gone.
    ManualClockScope clock;
    StaticFileCache cache;
    std::string dir;
    std::string path;
};

// Fifty steps of 0.01 make half a second, so one stat and one read must serve them all. The absent
// path adds the second stat, and a further full second makes the third due.
TEST_F(StaticFileCacheTest, LooksAtTheDiskAtMostOnceASecondPerPath) {
    for (int i = 0; i < 50; ++i) {
        auto status = cache.status(path);
        ASSERT_EQ(status.kind, StaticFileCache::Kind::Regular);
        ASSERT_TRUE(cache.contents(path, status));
        clock.advance(0.01);
    }
    EXPECT_EQ(cache.statCalls(), 1u);
    EXPECT_EQ(cache.fileReads(), 1u);

    // A missing path is remembered as missing just as long.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cache.status(dir + "/absent").kind, StaticFileCache::Kind::Missing);
    }
    EXPECT_EQ(cache.statCalls(), 2u);

    clock.advance(1.0);
    cache.status(path);
    EXPECT_EQ(cache.statCalls(), 3u);
}

TEST_F(StaticFileCacheTest, AChangedFileIsReadAgainOnceTheSecondHasPassed) {
    auto status = cache.status(path);
    auto first = cache.contents(path, status);
    ASSERT_TRUE(first);
    EXPECT_EQ(bytesText(*first), "first");
    const std::string firstTag = first->entityTag;

    // The new text also differs in length, 14 bytes against 5, so the change does not rest on the
    // file's timestamp alone.
    writeFile(path, "second, longer");
    // Within the second the remembered status and contents still answer.
    status = cache.status(path);
    EXPECT_EQ(bytesText(*cache.contents(path, status)), "first");

    clock.advance(1.5);
    status = cache.status(path);
    auto second = cache.contents(path, status);
    ASSERT_TRUE(second);
    EXPECT_EQ(bytesText(*second), "second, longer");
    EXPECT_NE(second->entityTag, firstTag);
    EXPECT_EQ(cache.fileReads(), 2u);
    // Only the 14 new bytes are counted, not 19: the replaced contents leave the total even though
    // "first" still holds them.
    EXPECT_EQ(cache.cachedBytes(), std::string("second, longer").size());
    // A reply still sending the old contents keeps them alive.
    EXPECT_EQ(bytesText(*first), "first");

    std::filesystem::remove(path);
    clock.advance(1.5);
    EXPECT_EQ(cache.status(path).kind, StaticFileCache::Kind::Missing);
    // Asking for a file that has vanished also drops its remembered bytes, as the zero below
    // shows.
    EXPECT_FALSE(cache.contents(path, cache.status(path)));
    EXPECT_EQ(cache.cachedBytes(), 0u);
}

// Getting no contents does not mean the file is missing: one byte over the limit is still Regular,
// just not kept. An empty file is the opposite case, with contents that exist and hold zero bytes.
TEST_F(StaticFileCacheTest, KeepsOnlySmallRegularFiles) {
    const std::string large = dir + "/large.bin";
    writeFile(large, std::string(StaticFileCache::kMaxCachedFileBytes + 1, 'x'));
    auto status = cache.status(large);
    EXPECT_EQ(status.kind, StaticFileCache::Kind::Regular);
    EXPECT_FALSE(cache.contents(large, status));
    EXPECT_EQ(cache.status(dir).kind, StaticFileCache::Kind::Directory);
    EXPECT_FALSE(cache.contents(dir, cache.status(dir)));
    EXPECT_EQ(cache.cachedBytes(), 0u);

    const std::string empty = dir + "/empty.txt";
    writeFile(empty, "");
    auto contents = cache.contents(empty, cache.status(empty));
    ASSERT_TRUE(contents);
    EXPECT_EQ(g_bytes_get_size(contents->bytes.get()), 0u);
}

TEST(StaticFileCacheValidators, TagsAndDates) {
    StaticFileCache::Status a;
    a.kind = StaticFileCache::Kind::Regular;
    a.size = 10;
    a.modifiedSeconds = 784111777;
    a.inode = 42;
    StaticFileCache::Status b = a;
    // A single nanosecond is the only difference, so two writes within the same second still get
    // different tags.
    b.modifiedNanoseconds = 1;
    EXPECT_NE(a.entityTag(), b.entityTag());
    EXPECT_EQ(a.entityTag().front(), '"');
    EXPECT_EQ(a.entityTag().back(), '"');
    EXPECT_EQ(StaticFileCache::httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
}  // namespace testing_support
