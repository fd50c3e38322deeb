#pragma once

// libcurl, through which the remote providers speak HTTP, is set up once per process, and only
// its first set-up counts. The providers need theirs: allocation functions that wipe every block
// before it is freed, so that no copy of a credential (an Authorization header, a presigned URL)
// that libcurl made outlives its request. Any other code of the process that uses libcurl calls
// this before its first libcurl call.

namespace tamblorix::provider_api {

// Idempotent and thread-safe; the providers call it themselves before their first request. A
// libcurl that cannot start stops the process.
void init_http_library();

}  // namespace tamblorix::provider_api
