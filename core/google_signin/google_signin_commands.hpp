#pragma once
// Google sign-in's commands on the dispatcher.
namespace zavo {

class Dispatcher;
class GoogleSignIn;

// google_oauth_available (false without `google`), and with `google` google_oauth_sign_in and
// google_oauth_cancel.
void wire_google_signin_commands(Dispatcher& dispatcher, GoogleSignIn* google);

}  // namespace zavo
