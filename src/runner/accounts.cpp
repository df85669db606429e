/*
 * Looks up users and groups in the system's account database and tells whether this process may
 * switch to them. A text is tried as a name first and as a number second, so an account whose name
 * is all digits wins over the one with that number. The lookups go through look_up, which handles
 * the buffer that the reentrant C functions need.
 */
#include "runner/accounts.hpp"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "text/quote.hpp"

namespace jobhook {
namespace {

std::optional<unsigned long> number_of(std::string_view text) {
    unsigned long number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be digits: "12ab" is no number, nor is "-1", as an unsigned parse takes
    // no sign.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

// Calls a getpwnam_r-like function with a buffer that grows until the entry fits.
template <class Entry, class Lookup>
std::optional<Entry> look_up(Lookup lookup, std::vector<char>& buffer) {
    // The entry's strings point into the buffer, so the caller owns it and must keep it until it
    // has copied them. It starts at 16 KiB and doubles up to 16 MiB; an entry that does not fit
    // even then counts as not found.
    buffer.resize(16384);
    while (true) {
        Entry entry{};
        Entry* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) return std::nullopt;
        return entry;
    }
}

std::optional<Account> user_entry(std::string_view name_or_number, bool by_number) {
    std::vector<char> buffer;
    const std::string name(name_or_number);
    std::optional<passwd> entry;
    if (!by_number) {
        entry = look_up<passwd>([&](passwd* e, char* b, std::size_t n, passwd** f) {
            return ::getpwnam_r(name.c_str(), e, b, n, f);
        }, buffer);
    } else if (auto number = number_of(name); number && *number <= static_cast<uid_t>(-2)) {
        entry = look_up<passwd>([&](passwd* e, char* b, std::size_t n, passwd** f) {
            return ::getpwuid_r(static_cast<uid_t>(*number), e, b, n, f);
        }, buffer);
    }
    if (!entry) return std::nullopt;
    // The names are copied into strings here, before the buffer they point into is freed.
    return Account{entry->pw_uid, entry->pw_gid, entry->pw_name, entry->pw_dir ? entry->pw_dir : ""};
}

}  // namespace

std::expected<Account, std::string> find_user(std::string_view name_or_number) {
    if (auto account = user_entry(name_or_number, false)) return *account;
    if (auto account = user_entry(name_or_number, true)) return *account;
    return std::unexpected("no user " + quote_text(name_or_number));
}

std::expected<gid_t, std::string> find_group(std::string_view name_or_number) {
    std::vector<char> buffer;
    const std::string name(name_or_number);
    auto entry = look_up<group>([&](group* e, char* b, std::size_t n, group** f) {
        return ::getgrnam_r(name.c_str(), e, b, n, f);
    }, buffer);
    if (!entry) {
        // The highest value, (gid_t)-1, is kept out because the system calls that set ids read it
        // as "leave unchanged".
        if (auto number = number_of(name); number && *number <= static_cast<gid_t>(-2))
            entry = look_up<group>([&](group* e, char* b, std::size_t n, group** f) {
                return ::getgrgid_r(static_cast<gid_t>(*number), e, b, n, f);
            }, buffer);
    }
    if (!entry) return std::unexpected("no group " + quote_text(name_or_number));
    return entry->gr_gid;
}

std::vector<gid_t> groups_of(const Account& account, gid_t gid) {
    std::vector<gid_t> groups(64);
    while (true) {
        int count = static_cast<int>(groups.size());
        // On success count is the number of groups found, so the list is cut down to it.
        if (::getgrouplist(account.name.c_str(), gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        // Too small: count now says how many there are.
        groups.resize(std::max<std::size_t>(static_cast<std::size_t>(count), groups.size() * 2));
    }
}

std::optional<Account> service_account() { return user_entry(std::to_string(::geteuid()), true); }

std::string service_user_text() {
    if (auto account = service_account()) return account->name;
    return std::to_string(::geteuid());
}

bool may_switch_accounts() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
    // Version 3 splits the capabilities over two 32-bit words; CAP_SETUID and CAP_SETGID both have
    // numbers below 32, so the first word is enough.
    const auto held = [&](int capability) { return (data[0].effective & (1u << capability)) != 0; };
    return held(CAP_SETUID) && held(CAP_SETGID);
}

}  // namespace jobhook
