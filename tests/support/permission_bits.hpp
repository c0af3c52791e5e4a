#pragma once
// Holds the calling thread, and every thread it starts while held, to the
// files' permission bits. Root passes them otherwise (as in CI), and a
// folder without search permission could not refuse anything there. Only
// the effective set changes, so the destructor can give the rights back.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qm::test {

class PermissionBitsHeld {
public:
    PermissionBitsHeld() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct held[2] = {saved_[0], saved_[1]};
        held[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed_ = ::syscall(SYS_capset, &header_, held) == 0;
    }
    ~PermissionBitsHeld() {
        if (changed_) (void)::syscall(SYS_capset, &header_, saved_);
    }
    PermissionBitsHeld(const PermissionBitsHeld&) = delete;
    PermissionBitsHeld& operator=(const PermissionBitsHeld&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
};

}  // namespace qm::test
