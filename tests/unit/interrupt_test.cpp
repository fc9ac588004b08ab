/*
 * Checks how an interrupt policy answers console events and how the installed handler takes a
 * policy on and lets it go. The table test drives a fresh policy through events and child on/off
 * steps, comparing both the returned action and the callbacks that ran. The second test works
 * through the installed handler, where ChildOwnsConsole scopes reach the policy without naming it.
 * That link is state shared across the process, so handlers and scopes depend on the order in
 * which they are released.
 */
#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::InterruptAction;

// A policy that notes down what it was made to do.
struct Recorded {
  std::vector<std::string> calls;
  // Both callbacks hold the address of this Recorded, so it has to stay where it was built: a copy
  // would still push into the first one's calls.
  platform::InterruptPolicy policy{[this] { calls.push_back("cancel"); }, [this] { calls.push_back("exit"); }};
};

TEST(InterruptPolicy, FirstCancelsSecondEndsChildsAreLeftAlone) {
  struct Step {
    enum { kEvent, kChildOn, kChildOff } what;
    // Compared for kEvent steps alone; the child steps leave it at its default.
    InterruptAction want = InterruptAction::kCancel;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> calls;
  } cases[] = {
      {"one event cancels the run", {{Step::kEvent, InterruptAction::kCancel}}, {"cancel"}},
      {"a second one ends the process",
       {{Step::kEvent, InterruptAction::kCancel}, {Step::kEvent, InterruptAction::kExitNow}},
       {"cancel", "exit"}},
      {"events while a child owns the console are its own",
       {{Step::kChildOn},
        {Step::kEvent, InterruptAction::kLeftToChild},
        {Step::kEvent, InterruptAction::kLeftToChild},
        {Step::kEvent, InterruptAction::kLeftToChild},
        {Step::kChildOff},
        {Step::kEvent, InterruptAction::kCancel}},
       {"cancel"}},
      {"the child's events do not count towards the second",
       {{Step::kEvent, InterruptAction::kCancel},
        {Step::kChildOn},
        {Step::kEvent, InterruptAction::kLeftToChild},
        {Step::kChildOff},
        {Step::kEvent, InterruptAction::kExitNow}},
       {"cancel", "exit"}},
  };
  for (const Case& c : cases) {
    Recorded r;
    for (const Step& s : c.steps) {
      switch (s.what) {
        case Step::kEvent:
          EXPECT_EQ(r.policy.onEvent(), s.want) << c.name;
          break;
        case Step::kChildOn:
          r.policy.setChildOwnsConsole(true);
          break;
        case Step::kChildOff:
          r.policy.setChildOwnsConsole(false);
          break;
      }
    }
    EXPECT_EQ(r.calls, c.calls) << c.name;
  }
}

TEST(InterruptHandler, OneAtATimeAndChildScopesReachIt) {
  Recorded a, b;
  {
    auto installed = platform::installInterruptHandler(a.policy);
    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_FALSE(platform::installInterruptHandler(b.policy)) << "a second handler is refused";
    {
      platform::ChildOwnsConsole codex;
      EXPECT_TRUE(a.policy.childOwnsConsole());
      {
        // Two scopes are open here. The policy must still report a child when the inner one ends,
        // which a plain on/off flag would get wrong.
        platform::ChildOwnsConsole nested;
      }
      EXPECT_TRUE(a.policy.childOwnsConsole()) << "still one child left";
    }
    EXPECT_FALSE(a.policy.childOwnsConsole());
  }
  // Gone with its owner: another may be installed, and learns of a child already there.
  platform::ChildOwnsConsole codex;
  // Declared after codex and both policies, so it is destroyed before them and the handler does
  // not outlive b.policy.
  auto installed = platform::installInterruptHandler(b.policy);
  ASSERT_TRUE(installed);
  EXPECT_TRUE(b.policy.childOwnsConsole());
}

}  // namespace
