#pragma once
// How the running OS keeps a user's native preferences; one file per OS beside this one, chosen by the build.

namespace keystal::platform {

// Whether the native per-user store is a file whose folder must exist (rather than, say, the registry).
bool userStoreIsFileBacked();

}  // namespace keystal::platform
