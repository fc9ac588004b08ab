// Startup permissions: the sandbox and approval questions, whether the installed Codex CLI
// can approve requests by itself, and starting a saved setup with new permissions.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ui/ui.h"

namespace setup {

struct PermissionOption {
  std::string_view value;
  std::string_view label;
  std::string_view description;
};

// In menu order.
std::span<const PermissionOption> sandboxOptions();
std::span<const PermissionOption> approvalOptions();

// The Codex CLI version from which automatic approval is always there.
inline constexpr std::string_view kAutoApprovalVersion = "0.157.0";

// The label of value in options, or the keep label when the value is empty or unknown
// (as the closing summary shows it).
std::string_view permissionLabel(std::span<const PermissionOption> options, std::string_view value);

// Asks one of the two questions as a compact menu. The keep option, when offered, comes
// first and is the default, and answers the empty value; "auto" is left out unless
// offered.
base::Result<std::string> choosePermission(const ui::UI& ui, std::string_view title,
                                           std::span<const PermissionOption> options, bool offerKeep,
                                           bool offerAuto);

struct Permissions {
  std::string sandbox;
  std::string approval;
};

// Asks both questions on a console; elsewhere decides without asking: a new setup gets
// "workspace-write" and "ask", an existing one keeps what it has. autoApproval is asked
// only between the two questions (it may take a while).
base::Result<Permissions> chooseStartupPermissions(const ui::UI& ui, bool configSaved,
                                                   const std::function<bool()>& autoApproval);

}  // namespace setup

namespace setup {

struct App;

// Whether the Codex CLI at path can approve requests by itself: by its version, or else
// by "--help" mentioning it (at most 8 seconds; any trouble counts as no).
bool supportsAutoApproval(const App& app, std::string_view path);
inline constexpr std::chrono::seconds kHelpLimit{8};

// The permission questions for the Codex CLI at path, with what exists in CodexHome.
base::Result<Permissions> chooseStartupPermissions(App& app, std::string_view path);

// Asks the permissions again, writes them (only them) into the saved setup's
// configuration, and starts Codex with the saved profile.
base::Status startConfiguredCLI(App& app);

}  // namespace setup
