#include "core/google_signin/google_signin_commands.hpp"

#include "core/app/dispatcher.hpp"
#include "core/app/localization.hpp"
#include "core/google_signin/google_auth.hpp"

namespace zavo {

void wire_google_signin_commands(Dispatcher& dispatcher, GoogleSignIn* google) {
  // True only when the build carries a Google registration (or a loopback test one).
  dispatcher.wire("google_oauth_available", [google](const CommandArgs&) -> CommandResult {
    return OrderedJson(google != nullptr && google->available());
  });
  if (google == nullptr) return;
  dispatcher.wire("google_oauth_sign_in", [google](const CommandArgs&) -> CommandResult {
    // The page the browser shows at the end is in the program's language.
    GoogleBrowserTexts texts{std::string(tr("google.page.done")), std::string(tr("google.page.cancelled")),
                             std::string(tr("google.page.failed"))};
    auto token = google->sign_in(texts);
    if (!token) return std::unexpected(token.error());
    return OrderedJson(*token);
  });
  // Ends a sign-in still waiting for the browser; it answers "google_cancelled".
  dispatcher.wire("google_oauth_cancel", [google](const CommandArgs&) -> CommandResult {
    google->cancel();
    return OrderedJson(nullptr);
  });
}

}  // namespace zavo
