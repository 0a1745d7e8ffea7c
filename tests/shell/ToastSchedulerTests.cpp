// The toast: one at a time, dropped (not queued) while one shows, faded out after 2 s and gone
// after 2.25 s, its box wrapped at 260; requests from other threads handled on the main thread.
#include "shell/ToastScheduler.h"
#include "shell/WebLoadFinishedBlock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class RecordingPresenter : public ToastPresenter {
  public:
    void showToast(const std::string& message, double offset) override {
        onMain = onMain && dispatch::isMainThread();
        shown.push_back(message);
        offsets.push_back(offset);
        opacity = 1.0;
        visible = true;
    }
    void setToastOpacity(double value) override { opacity = value; }
    void removeToast() override { visible = false; }
    std::vector<std::string> shown;
    std::vector<double> offsets;
    double opacity = 0.0;
    bool visible = false;
    bool onMain = true;
};

struct ToastFixture : ::testing::Test {
    testing_support::ManualClockScope clockScope;
    RecordingPresenter presenter;
    ToastScheduler toast{&presenter};
};

TEST_F(ToastFixture, ShowsOneAtATimeAndDropsRequestsWhileShowing) {
    toast.showToastWithMessage("first", 120);
    EXPECT_EQ(presenter.shown, std::vector<std::string>{"first"});
    EXPECT_EQ(presenter.offsets, std::vector<double>{120});

    clockScope.advance(1.0);
    toast.showToastWithMessage("second", 120);  // dropped
    clockScope.advance(1.0);                    // t = 2.0: the fade starts
    EXPECT_TRUE(presenter.visible);
    clockScope.advance(0.125);
    EXPECT_GT(presenter.opacity, 0.0);
    EXPECT_LT(presenter.opacity, 1.0);
    toast.showToastWithMessage("third", 120);  // still fading: dropped
    clockScope.advance(0.124);
    EXPECT_TRUE(presenter.visible);
    EXPECT_TRUE(toast.isShowing());
    clockScope.advance(0.002);  // t = 2.25: removed
    EXPECT_FALSE(presenter.visible);
    EXPECT_DOUBLE_EQ(presenter.opacity, 0.0);
    EXPECT_FALSE(toast.isShowing());

    clockScope.advance(10.0);  // nothing was queued
    EXPECT_EQ(presenter.shown, std::vector<std::string>{"first"});
    toast.showToastWithMessage("fourth", 40);
    EXPECT_EQ(presenter.shown, (std::vector<std::string>{"first", "fourth"}));
}

TEST_F(ToastFixture, RequestFromAWorkerThreadIsHandledOnTheMainThread) {
    std::thread worker([this] { toast.showToastWithMessage("from worker", 120); });
    worker.join();
    EXPECT_TRUE(presenter.shown.empty());  // not handled on the worker
    ASSERT_TRUE(testing_support::waitFor([&] { return !presenter.shown.empty(); }));
    EXPECT_TRUE(presenter.onMain);
    // Two more from workers while it shows: both dropped, on the main thread.
    std::thread a([this] { toast.showToastWithMessage("a", 120); });
    std::thread b([this] { toast.showToastWithMessage("b", 120); });
    a.join();
    b.join();
    testing_support::spinFor(0.05);
    EXPECT_EQ(presenter.shown, std::vector<std::string>{"from worker"});
}

TEST(ToastBoxTest, WrapsAt260AndRoundsShortTexts) {
    struct Case {
        double width, height;
        double boxWidth, boxHeight;
    };
    const Case cases[] = {
        {100.2, 14.3, 101, 15},    // short: each rounded up to a whole point
        {260.0, 15.0, 260, 15},    // exactly 260 stays on one line
        {260.5, 15.0, 260, 30},    // just over: two lines
        {700.0, 14.5, 260, 43.5},  // three lines of the line height, not rounded
        {0.0, 0.0, 0, 0},
    };
    for (const Case& c : cases) {
        ToastBox box = ToastBox::forText(c.width, c.height);
        EXPECT_DOUBLE_EQ(box.width, c.boxWidth) << c.width;
        EXPECT_DOUBLE_EQ(box.height, c.boxHeight) << c.width;
        EXPECT_DOUBLE_EQ(box.containerWidth(), c.boxWidth + 20);
        EXPECT_DOUBLE_EQ(box.containerHeight(), c.boxHeight + 10);
    }
}

TEST(WebLoadFinishedBlockTest, RunsTheLatestBlockOnceAfterTheDelay) {
    testing_support::ManualClockScope clockScope;
    WebLoadFinishedBlock block(0.5);
    int first = 0, second = 0;
    block.set([&] { ++first; });
    block.set([&] { ++second; });  // replaces the first
    block.pageDidFinishOrFail();
    clockScope.advance(0.49);
    EXPECT_EQ(second, 0);
    clockScope.advance(0.01);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(block.isSet());
    block.pageDidFinishOrFail();  // dropped after running: nothing runs
    clockScope.advance(1.0);
    EXPECT_EQ(second, 1);

    // A host that goes away before the delay runs nothing.
    int late = 0;
    {
        WebLoadFinishedBlock gone(1.0);
        gone.set([&] { ++late; });
        gone.pageDidFinishOrFail();
    }
    clockScope.advance(2.0);
    EXPECT_EQ(late, 0);
}

}  // namespace
