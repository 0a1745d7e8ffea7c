#include "platform/ContextThread.h"
#include "platform/GObjectRef.h"
#include "platform/Liveness.h"
#include "platform/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// Runs whatever is ready on `context` without waiting.
void drain(GMainContext* context) {
    while (g_main_context_iteration(context, FALSE)) {
    }
}

}  // namespace

// What becomes of a call scheduled with laterOn, by what its holder does next.
TEST(GSourceRef, HolderDecidesWhetherTheScheduledCallRuns) {
    struct Case {
        const char* name;
        std::function<void(GSourceRef& held, GSource*& raw, GSourceRef& other)> then;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"dropped",
         [](GSourceRef& held, GSource*&, GSourceRef&) { GSourceRef gone(std::move(held)); }, false},
        {"reset", [](GSourceRef& held, GSource*&, GSourceRef&) { held.reset(); }, false},
        {"detached", [](GSourceRef& held, GSource*&, GSourceRef&) { held.detach(); }, true},
        {"released", [](GSourceRef& held, GSource*& raw, GSourceRef&) { raw = held.release(); },
         true},
        {"taken as raw",
         [](GSourceRef& held, GSource*& raw, GSourceRef&) { raw = std::move(held); }, true},
        {"moved on",
         [](GSourceRef& held, GSource*&, GSourceRef& other) { other = std::move(held); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GMainContextRef context(g_main_context_new());
        bool ran = false;
        auto lifetime = std::make_shared<int>(0);
        std::weak_ptr<int> task = lifetime;
        GSourceRef held = ContextThread::laterOn(
            context.get(), 0, [&ran, lifetime = std::move(lifetime)] { ran = true; });
        ASSERT_TRUE(held);
        GSource* raw = nullptr;
        GSourceRef other;
        c.then(held, raw, other);
        EXPECT_FALSE(held);
        drain(context.get());
        EXPECT_EQ(ran, c.runs);
        // Run or cancelled, the source let go of the call it carried.
        EXPECT_TRUE(task.expired());
        if (raw) g_source_unref(raw);
    }
}

TEST(GSourceRef, ReplacingTheHeldSourceCancelsOnlyTheOldOne) {
    GMainContextRef context(g_main_context_new());
    std::vector<std::string> ran;
    GSourceRef held = ContextThread::laterOn(context.get(), 0, [&] { ran.push_back("first"); });
    held = ContextThread::laterOn(context.get(), 0, [&] { ran.push_back("second"); });
    // Holding the same source again must not destroy it.
    held.reset(g_source_ref(held.get()));
    g_source_unref(held.get());
    drain(context.get());
    EXPECT_EQ(ran, std::vector<std::string>{"second"});
}

TEST(UniqueFd, ClosesWhatItHoldsExactlyOnce) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int readEnd = ends[0];
    const int writeEnd = ends[1];
    {
        UniqueFd first(readEnd);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), readEnd);
        second.reset(readEnd);  // the same descriptor again: still open
        EXPECT_TRUE(isOpen(readEnd));
        UniqueFd third(writeEnd);
        third = std::move(second);  // closes the write end, holds the read end
        EXPECT_FALSE(isOpen(writeEnd));
        EXPECT_TRUE(isOpen(readEnd));
    }
    EXPECT_FALSE(isOpen(readEnd));
}

TEST(UniqueFd, ReleaseHandsOverAndCloseReportsFailure) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int kept;
    {
        UniqueFd held(ends[0]);
        kept = held.release();
        EXPECT_FALSE(held);
    }
    EXPECT_TRUE(isOpen(kept));
    ASSERT_EQ(::close(kept), 0);

    UniqueFd writer(ends[1]);
    EXPECT_TRUE(writer.close());
    EXPECT_FALSE(writer);
    EXPECT_TRUE(writer.close());  // nothing held: nothing to fail

    // A descriptor that was closed behind the holder's back: the failure shows.
    ASSERT_EQ(pipe(ends), 0);
    UniqueFd stale(ends[0]);
    ASSERT_EQ(::close(ends[0]), 0);
    EXPECT_FALSE(stale.close());
    ::close(ends[1]);
}

TEST(DirRef, ClosesTheStream) {
    DirRef dir(opendir("/"));
    ASSERT_TRUE(dir);
    const int fd = dirfd(dir.get());
    EXPECT_TRUE(isOpen(fd));
    dir.reset();
    EXPECT_FALSE(isOpen(fd));
}

namespace {

// A variant over bytes that report when they are freed: the variant's last reference is gone.
struct TracedVariant {
    bool freed = false;
    GVariant* floating = nullptr;

    TracedVariant() {
        static const guint8 data[64] = {};
        GBytesRef bytes(g_bytes_new_with_free_func(
            data, sizeof data, [](gpointer flag) { *static_cast<bool*>(flag) = true; }, &freed));
        floating = g_variant_new_from_bytes(G_VARIANT_TYPE("ay"), bytes.get(), TRUE);
    }
};

}  // namespace

TEST(GVariantRef, AdoptAndRetainKeepTheReferenceCountRight) {
    {
        // A floating variant is sunk, not freed under us, and freed with the holder.
        TracedVariant v;
        GVariantRef held = adoptVariant(v.floating);
        EXPECT_FALSE(g_variant_is_floating(held.get()));
        EXPECT_FALSE(v.freed);
        held.reset();
        EXPECT_TRUE(v.freed);
    }
    {
        // A full reference handed over is taken as it is: no reference is added.
        TracedVariant v;
        GVariant* full = g_variant_ref_sink(v.floating);
        GVariantRef held = adoptVariant(full);
        held.reset();
        EXPECT_TRUE(v.freed);
    }
    {
        // A lent variant gets a reference of our own; the lender's stays valid.
        TracedVariant v;
        GVariant* lenders = g_variant_ref_sink(v.floating);
        GVariantRef held = retainVariant(lenders);
        held.reset();
        EXPECT_FALSE(v.freed);
        EXPECT_EQ(g_variant_get_size(lenders), 64u);
        g_variant_unref(lenders);
        EXPECT_TRUE(v.freed);
    }
    {
        // A lent floating variant belongs to nobody yet: retaining claims it.
        TracedVariant v;
        GVariantRef held = retainVariant(v.floating);
        EXPECT_FALSE(g_variant_is_floating(held.get()));
        held.reset();
        EXPECT_TRUE(v.freed);
    }
}

TEST(Liveness, GuardedWorkRunsOnlyWhileItsOwnerLives) {
    struct Owner {
        Liveness liveness;
    };
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<Owner>&)> then;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"alive", [](std::unique_ptr<Owner>&) {}, true},
        {"destroyed", [](std::unique_ptr<Owner>& owner) { owner.reset(); }, false},
        {"revoked", [](std::unique_ptr<Owner>& owner) { owner->liveness.revoke(); }, false},
        // A copy is another owner: its own token, the original's stays as it was.
        {"copied, copy gone", [](std::unique_ptr<Owner>& owner) { Owner copy = *owner; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto owner = std::make_unique<Owner>();
        int ran = 0;
        auto work = owner->liveness.guard([&ran](int step) { ran += step; });
        Liveness::Token token = owner->liveness.token();
        c.then(owner);
        work(2);
        EXPECT_EQ(ran, c.runs ? 2 : 0);
        EXPECT_EQ(token.expired(), !c.runs);
    }
}
