/*
 * Checks how App::adjustWindowSize turns the chosen screen's size into window calls, which a fake
 * WindowControl records as text. Each case builds a ShellContext that holds only that window. It
 * also checks that adjustWindowSize and the event helpers do nothing when the shell context is
 * null or empty.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app.h"

namespace zentrel {
namespace {

// Records the window calls adjustWindowSize makes.
class FakeWindow : public events::WindowControl {
 public:
  std::vector<events::Screen> screens;
  bool listFails = false;
  // Each call appends a token ending in ';', so a whole sequence of calls compares as one string.
  std::string calls;
  // The screens are copied out even when the list is reported as failed, so only the return value
  // signals the failure.
  bool Screens(std::vector<events::Screen>& out) override {
    out = screens;
    return !listFails;
  }
  void Maximise() override { calls += "max;"; }
  void Unmaximise() override { calls += "unmax;"; }
  void SetSize(int w, int h) override { calls += "size " + std::to_string(w) + "x" + std::to_string(h) + ";"; }
  void Centre() override { calls += "centre;"; }
};

TEST(WindowSizeTest, ScreenSizesGiveTheWindowRule) {
  struct {
    int w, h;
    const char* want;
  } cases[] = {
      {2560, 1440, "unmax;size 1600x1000;centre;"},
      {1920, 1080, "max;"},
      {1920, 1200, "max;"},
      {1600, 1300, "unmax;size 1520x1000;centre;"},
      {1680, 1250, "unmax;size 1600x1000;centre;"},
      {3840, 2160, "unmax;size 1600x1000;centre;"},
  };
  // Each case gets a fresh window, context and App, so no recorded calls or state carry over
  // between cases.
  for (const auto& c : cases) {
    auto window = std::make_shared<FakeWindow>();
    window->screens = {{c.w, c.h, c.w, c.h, true, true}};
    auto ctx = std::make_shared<events::ShellContext>();
    ctx->window = window;
    App app{AppOptions{}};
    app.adjustWindowSize(ctx);
    EXPECT_EQ(window->calls, c.want) << c.w << "x" << c.h;
  }
}

TEST(WindowSizeTest, PicksCurrentThenPrimaryAndFallsBackToPlainSize) {
  auto window = std::make_shared<FakeWindow>();
  // The current screen has no logical size: its plain size counts.
  window->screens = {{1280, 1024, 1280, 1024, false, true}, {2560, 1440, 0, 0, true, false}};
  auto ctx = std::make_shared<events::ShellContext>();
  ctx->window = window;
  App app{AppOptions{}};
  // The second screen has the fifth flag set and a zero logical size. The expected calls match the
  // 2560x1440 row of the table above, so its plain size was used.
  app.adjustWindowSize(ctx);
  EXPECT_EQ(window->calls, "unmax;size 1600x1000;centre;");

  window->calls.clear();
  // Screens still copies the same two screens out, so the maximise comes from the false return
  // alone.
  window->listFails = true;
  app.adjustWindowSize(ctx);
  EXPECT_EQ(window->calls, "max;") << "a failed screen list maximises";

  app.adjustWindowSize(nullptr);  // no shell: nothing happens, nothing breaks
}

TEST(EventsTest, EmitWithoutShellDoesNothing) {
  events::Emit(nullptr, events::Event::kNewSelfCheckoutOrder);
  // A default-constructed context has no window or other members set, and every helper below must
  // return without effect.
  auto partial = std::make_shared<events::ShellContext>();
  events::Emit(partial, events::Event::kNewSelfCheckoutOrder, {});
  events::BrowserOpenURL(partial, "https://example.com");
  events::Quit(partial);
  SUCCEED();
}

}  // namespace
}  // namespace zentrel
