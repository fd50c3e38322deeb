#include "tamblorix/contracts/enums.hpp"

namespace tamblorix::contracts::enums {
namespace {

// Each text table must name every enumerator exactly once, in order: a short table would be
// indexed past its end by as_str, a long one would parse a text into no enumerator.
template <class E>
constexpr bool covers(E last) {
  return static_cast<std::size_t>(last) + 1 == EnumInfo<E>::kTexts.size();
}

static_assert(covers(ProviderType::kTestMemory));
static_assert(covers(TrustState::kRevoked));
static_assert(covers(OperationType::kConflictResolved));
static_assert(covers(ConflictType::kRevokedDeviceWrite));
static_assert(covers(TransferDirection::kVerification));
static_assert(covers(TransferStatus::kWaitingForProvider));
static_assert(covers(ResolutionType::kDeletedBoth));
static_assert(covers(ShareStatus::kRevoked));
static_assert(covers(ShareType::kSharedFolder));
static_assert(covers(SharePermission::kManager));
static_assert(covers(LocalState::kEvicted));
static_assert(covers(RemoteState::kTombstoned));
static_assert(covers(NodeType::kConflictCopy));
static_assert(covers(SyncState::kError));
static_assert(covers(ChangeType::kImported));
static_assert(covers(ObjectType::kBackupArchive));

}  // namespace
}  // namespace tamblorix::contracts::enums
