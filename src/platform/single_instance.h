// The single-instance guard: one lock per user that the first running instance holds for its whole life.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

enum class InstanceLock : unsigned char {
  // This process holds the lock now, until it ends.
  acquired,
  // Another running process holds it.
  held_elsewhere,
  // The lock could not be made or taken; the caller goes on as the first instance.
  unavailable,
};

// Takes the lock named `name` (for example "ai.brimla.windows.single-instance"): the file `name`.lock in
// the user's runtime folder, else `name`-<uid>.lock in the temporary folder. The lock is never released;
// it ends with the process, and no program this process starts inherits it.
InstanceLock acquire_single_instance_lock(std::string_view name);

// The same on a given lock file. A file that is a link, is not a regular file, has other names or belongs
// to another user is never used: the temporary folder is shared, and a file that another user placed
// there must not make this program believe it already runs.
InstanceLock acquire_instance_lock_file(const std::filesystem::path& path);

// Where acquire_single_instance_lock puts the lock file.
std::filesystem::path single_instance_lock_path(std::string_view name);

// The process id that the holder of the lock file wrote into it, or nothing. The holder writes it once it
// has the lock, so that a second start can find the holder's window without reading the holder's
// executable link, which a non-dumpable process keeps from other processes of its own user.
std::optional<int> instance_lock_holder(const std::filesystem::path& path);

}  // namespace platform
