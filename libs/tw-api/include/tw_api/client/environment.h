#pragma once
// What libcurl would otherwise take from the process environment. The proxy variables are
// turned off on every handle by the agent; the key-log file is opened once, when libcurl
// is set up, and would receive the secrets of every TLS connection, so the process drops
// its variable before that.

namespace tw_api::client {

// Removes SSLKEYLOGFILE from the process environment. Called at the start of main, before
// libcurl is set up and before any thread starts: changing the environment races with
// every thread that reads it.
void drop_key_log_variable();

}  // namespace tw_api::client
