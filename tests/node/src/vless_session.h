#pragma once
// VLESS inside an established TLS connection: the request, the response header, and
// the relay to a TCP target or the mux.cool sub-streams, with Vision when asked.

#include "conn_env.h"
#include "tls_conn.h"

namespace test_node {

void serve_vless(TlsConn& tls, ConnEnv& env);

}  // namespace test_node
