#pragma once

// The local-folder provider: objects kept as plain files under a root folder of the local file
// system, one regular file per object at the path its key spells ("objects/ab/ab12..." is the file
// "ab12..." in the folder "objects/ab"). Nothing below the root is ever reached through a
// symbolic link; the root itself may be one.
//
// Beside the objects the provider keeps files of its own, hidden from listings and usage:
// ".tmp-<uuid>" (a write before it is moved into place), ".mp-<upload id>-<part number>" (a
// staged multipart part) and ".health-<uuid>" (the health check's probe in the root). A write
// is published by one rename within the object's folder, followed by an fsync of that folder, so
// a reader sees the old object or the new one, never part of one.
//
// Thread use: the provider keeps no state beyond its two settings, so any number of tasks may
// use one instance at once; concurrent operations meet only in the file system. Every
// file-system call runs on the runtime's blocking pool.

#include <filesystem>

#include "tamblorix/base/fs.hpp"

#include "tamblorix/provider_api/storage_provider.hpp"

namespace tamblorix::provider_api::local_folder {

struct LocalFolderConfig {
  std::filesystem::path root;  // absolute; validate_configuration refuses anything else
  // The read-only development mode: every write and multipart operation answers
  // PermissionDenied.
  bool read_only = false;
};

// The provider over `config`. Touches nothing on disk (validate_configuration checks the root,
// health_check reaches it); cannot fail. Objects are written through `fs`, which must outlive
// the provider.
[[nodiscard]] ProviderHandle make_provider(LocalFolderConfig config,
                                           base::fs::Fs& fs = base::fs::posix_fs());

}  // namespace tamblorix::provider_api::local_folder
