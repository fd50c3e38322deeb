/*
 * Stages an object's bytes in a temporary file and then moves that file onto the object's name.
 * The caller gets a StagedWrite from stage_write, fills it and hands it to publish, which picks
 * how an existing object is treated. A commit that fails for good is discarded, and the step it
 * stopped at decides which ProviderError the caller sees.
 */
#include "local_publish.hpp"

#include "local_tree.hpp"

namespace tamblorix::provider_api::local_folder {
namespace {

using base::atomic_file::Existing;
using base::atomic_file::Failure;
using base::atomic_file::Step;

ProviderError publish_error(const Failure& failure, Existing existing,
                            const PublishErrors& errors) {
  switch (failure.step) {
    case Step::kSyncFile:
    case Step::kSyncFolder:
      return ProviderError::internal(errors.sync);
    case Step::kReserve:
      if (failure.error.exists()) return ProviderError::conflict("object already exists");
      return ProviderError::internal("failed to reserve destination");
    case Step::kRename:
      break;
  }
  // After a reservation the name was already claimed at kReserve, so only a kKeep rename may read
  // "exists" as a conflict.
  if (existing == Existing::kKeep && failure.error.exists()) {
    return ProviderError::conflict("object already exists");
  }
  return ProviderError::internal(errors.finalize);
}

}  // namespace

Result<StagedWrite> stage_write(const posix::Fd& root, const KeyPath& path, base::fs::Fs& fs) {
  auto folder = make_object_folder(root, path);
  if (!folder) return std::unexpected(std::move(folder).error());
  // make_object_folder refuses links only among the folders on the way, so the last name is
  // checked here.
  if (auto ok = refuse_link(*folder, path.name); !ok) {
    return std::unexpected(std::move(ok).error());
  }
  auto file = StagedWrite::create(std::move(*folder), new_temp_name(),
                                  base::atomic_file::Create::kExclusive, 0666, fs, "local:write");
  if (!file) return std::unexpected(ProviderError::internal("failed to create temporary file"));
  return std::move(*file);
}

Result<void> publish(StagedWrite& staged, std::string_view name, bool create_only,
                     const PublishErrors& errors, CreateOnly mode) {
  Existing existing = Existing::kReplace;
  if (create_only) {
    existing = mode == CreateOnly::kReservation ? Existing::kKeepByReservation : Existing::kKeep;
  }
  auto done = staged.commit(name, existing);
  if (!done && existing == Existing::kKeep && done.error().step == Step::kRename &&
      done.error().error.unsupported()) {
    // The retry reuses the same staged file. Updating `existing` makes publish_error judge the
    // second attempt by reservation rules, not those of the refused rename.
    existing = Existing::kKeepByReservation;
    done = staged.commit(name, existing);
  }
  if (done) return {};
  // Once renamed the object stays, even when its folder could not be forced to disk: there is
  // then no temporary file left to discard.
  staged.discard();
  return std::unexpected(publish_error(done.error(), existing, errors));
}

}  // namespace tamblorix::provider_api::local_folder
