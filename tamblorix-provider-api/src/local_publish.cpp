#include "local_publish.hpp"

#include "local_tree.hpp"

namespace tamblorix::provider_api::local_folder {
namespace {

ProviderError already_exists() { return ProviderError::conflict("object already exists"); }

// Renames over an exclusively created, empty reservation of `name`. Where this is used the file
// system offers nothing better.
Result<void> publish_over_reservation(StagedWrite& staged, std::string_view name,
                                      const PublishErrors& errors) {
  auto reservation = posix::create_new_at(staged.folder, name);
  if (!reservation) {
    discard(staged);
    if (reservation.error().exists()) return std::unexpected(already_exists());
    return std::unexpected(ProviderError::internal("failed to reserve destination"));
  }
  const auto reserved = posix::fstat(*reservation);
  *reservation = posix::Fd();
  if (auto renamed = posix::rename_at(staged.folder, staged.temp_name, name); !renamed) {
    // Take the reservation away again, so that no empty object stays at the key, unless another
    // writer has meanwhile put its object there.
    const auto now = posix::lstat_at(staged.folder, name);
    if (reserved && now && now->st_dev == reserved->st_dev && now->st_ino == reserved->st_ino) {
      (void)posix::unlink_at(staged.folder, name);
    }
    discard(staged);
    return std::unexpected(ProviderError::internal(errors.finalize));
  }
  return {};
}

Result<void> move_into_place(StagedWrite& staged, std::string_view name, bool create_only,
                             const PublishErrors& errors, CreateOnly mode) {
  if (create_only && mode == CreateOnly::kReservation) {
    return publish_over_reservation(staged, name, errors);
  }
  auto renamed = create_only ? posix::rename_noreplace_at(staged.folder, staged.temp_name, name)
                             : posix::rename_at(staged.folder, staged.temp_name, name);
  if (renamed) return {};
  if (create_only && renamed.error().unsupported()) {
    return publish_over_reservation(staged, name, errors);
  }
  discard(staged);
  if (create_only && renamed.error().exists()) return std::unexpected(already_exists());
  return std::unexpected(ProviderError::internal(errors.finalize));
}

}  // namespace

Result<StagedWrite> stage_write(const posix::Fd& root, const KeyPath& path) {
  StagedWrite staged;
  auto folder = make_object_folder(root, path);
  if (!folder) return std::unexpected(std::move(folder).error());
  staged.folder = std::move(*folder);
  if (auto ok = refuse_link(staged.folder, path.name); !ok) {
    return std::unexpected(std::move(ok).error());
  }
  staged.temp_name = new_temp_name();
  auto file = posix::create_new_at(staged.folder, staged.temp_name);
  if (!file) return std::unexpected(ProviderError::internal("failed to create temporary file"));
  staged.file = std::move(*file);
  return staged;
}

void discard(const StagedWrite& staged) { (void)posix::unlink_at(staged.folder, staged.temp_name); }

Result<void> publish(StagedWrite& staged, std::string_view name, bool create_only,
                     const PublishErrors& errors, CreateOnly mode) {
  const auto synced = posix::fsync(staged.file);
  staged.file = posix::Fd();
  if (!synced) {
    discard(staged);
    return std::unexpected(ProviderError::internal(errors.sync));
  }
  if (auto moved = move_into_place(staged, name, create_only, errors, mode); !moved) return moved;
  // The rename is only durable once the folder's entry is on disk.
  if (!posix::fsync(staged.folder)) return std::unexpected(ProviderError::internal(errors.sync));
  return {};
}

}  // namespace tamblorix::provider_api::local_folder
