// Sampling the process list: one pass over the per-process folders of /proc,
// the load of each process divided by the time that really passed.
#include <dirent.h>
#include <pwd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "end_process.h"
#include "procview.h"
#include "procview_seam.h"
#include "util.h"

namespace procview {

namespace {

// The kernel marks its own threads in the task flags; a leading "[" in a
// command line is no proof, any program can write one.
constexpr uint64_t PF_KTHREAD = 0x00200000;

uint64_t number(std::string_view s) {
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

bool plain_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x7F) return false;
    return true;
}

}  // namespace

bool parse_stat(std::string_view text, StatLine& out) {
    // The name may hold blanks and parentheses ("a (b) c"): it runs from the
    // first "(" to the last ")", and the numbered fields follow that.
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
    if (close + 2 >= text.size()) return false;
    out.name = text.substr(open + 1, close - open - 1);
    std::string_view rest = text.substr(close + 2);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ' || rest.back() == '\0'))
        rest.remove_suffix(1);
    // Fields from 3 (the state) on, counted as the kernel numbers them.
    int field = 3;
    size_t pos = 0;
    while (pos <= rest.size() && field <= 49) {
        size_t end = rest.find(' ', pos);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view piece = rest.substr(pos, end - pos);
        switch (field) {
            case 3: out.state = piece; break;
            case 4: out.ppid = static_cast<int>(number(piece)); break;
            case 9: out.flags = number(piece); break;
            case 14: out.ticks = number(piece); break;
            case 15: out.ticks += number(piece); break;
            case 20: out.threads = static_cast<int>(number(piece)); break;
            case 22: out.start = number(piece); break;
            case 48: out.arg_start = number(piece); break;
            case 49: out.arg_end = number(piece); break;
            default: break;
        }
        ++field;
        pos = end + 1;
    }
    return field > 22;
}

uint64_t start_time(int pid) { return end_process::start_time(pid); }

std::string printable(std::string_view s) {
    if (plain_ascii(s)) return std::string(s);
    const std::string valid = util::valid_utf8(std::string(s));
    static const char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        const auto next = i + 1 < valid.size() ? static_cast<unsigned char>(valid[i + 1]) : 0;
        if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            // Line breaks of a script given on the command line (sh -c,
            // python3 -c) read best as blanks, as ps shows them.
            out += ' ';
        } else if (c < 0x20 || c == 0x7F) {
            out += REPLACEMENT;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // C1 controls
            out += REPLACEMENT;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace procview

namespace {

// Samplers run on worker threads, and one may still be reading while the
// program exits: the cache is shared under a lock and never destroyed.
std::string user_name(uid_t uid) {
    static std::mutex lock;
    static auto* cache = new std::map<uid_t, std::string>;
    {
        const std::lock_guard<std::mutex> hold(lock);
        auto it = cache->find(uid);
        if (it != cache->end()) return it->second;
    }
    std::vector<char> buf(16384);
    passwd pwd{};
    passwd* pw = nullptr;
    ::getpwuid_r(uid, &pwd, buf.data(), buf.size(), &pw);
    std::string name = pw && pw->pw_name && *pw->pw_name ? procview::printable(pw->pw_name) : std::to_string(uid);
    const std::lock_guard<std::mutex> hold(lock);
    cache->emplace(uid, name);
    return name;
}

uid_t real_uid(const std::string& dir) {
    for (const auto& line : util::read_lines(dir + "/status")) {
        if (!util::starts_with(line, "Uid:")) continue;
        return static_cast<uid_t>(util::to_u64(util::split(util::trim(line.substr(4)), '\t')[0], 0));
    }
    return 0;
}

// The arguments joined by blanks; kernel threads and processes without
// arguments (zombies) show their name in brackets, as ps does.
void read_command(const std::string& dir, ProcessSampler::Proc& p) {
    std::string raw = p.kernel_thread ? std::string() : util::read_file_raw(dir + "/cmdline");
    for (char& c : raw)
        if (c == '\0') c = ' ';
    raw = util::trim(raw);
    p.bracketed = raw.empty();
    p.cmd = p.bracketed ? "[" + p.name + "]" : procview::printable(raw);
    ++p.texts_read;
}

}  // namespace

void ProcessSampler::set_units(long clk_tck, long page_size) {
    m_clk_tck = clk_tck > 0 ? clk_tck : 100;
    m_page_size = page_size > 0 ? page_size : 4096;
}

void ProcessSampler::reset_time_base() {
    for (auto& entry : m_procs) entry.second.read_us = 0;
}

bool ProcessSampler::sample(const std::function<int64_t()>& clock, const std::function<bool()>& give_up) {
    DIR* dir = ::opendir(util::sys_path("/proc").c_str());
    if (!dir) return false;
    for (auto& entry : m_procs) entry.second.alive = false;

    std::string folder;
    while (const dirent* e = ::readdir(dir)) {
        // Records read so far keep their new readings: each load is still
        // measured between that process's own two readings.
        if (give_up && give_up()) {
            ::closedir(dir);
            return false;
        }
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const int pid = static_cast<int>(util::to_u64(e->d_name, 0));
        if (pid < 1) continue;
        folder.assign("/proc/").append(e->d_name);
        const std::string stat = util::read_file_raw(folder + "/stat");
        const int64_t read_us = clock();
        procview::StatLine st;
        if (stat.empty() || !procview::parse_stat(stat, st)) continue;

        Proc& p = m_procs[pid];
        // A pid the kernel handed to a new process is a new record: its
        // user, command line and processor baseline belong to the old one.
        if (p.pid != 0 && p.start != st.start) p = Proc{};
        const bool fresh = p.pid == 0;
        if (fresh) {
            p.pid = pid;
            p.start = st.start;
            p.kernel_thread = (st.flags & procview::PF_KTHREAD) != 0;
            p.uid = real_uid(folder);
            p.user = user_name(p.uid);
        }
        // A new name most often means a new program (exec) with new
        // arguments; the fork before it showed the parent's. A program that
        // runs another of the same name (a script's "exec bash ...") keeps
        // the name but gets a new place for its arguments.
        std::string name = procview::printable(st.name);
        if (fresh || name != p.name || st.arg_start != p.arg_start || st.arg_end != p.arg_end) {
            p.name = std::move(name);
            p.arg_start = st.arg_start;
            p.arg_end = st.arg_end;
            read_command(folder, p);
        }
        p.state = std::string(st.state);
        p.ppid = st.ppid;
        p.alive = true;
        const double dt = p.read_us != 0 ? static_cast<double>(read_us - p.read_us) / 1e6 : 0.0;
        if (fresh) {
            p.cpu = 0.0;
        } else if (dt > 0 && st.ticks >= p.ticks) {
            // The ticks of a measured interval come in whole clock ticks, so
            // a thread busy all the time reads a little over 100 % as often
            // as under; no process can use more than one processor a thread.
            const double cpu = static_cast<double>(st.ticks - p.ticks) / static_cast<double>(m_clk_tck) / dt * 100.0;
            p.cpu = std::clamp(cpu, 0.0, 100.0 * std::max(st.threads, 1));
        }
        p.ticks = st.ticks;
        p.read_us = read_us;
        const std::string statm = util::read_file_raw(folder + "/statm");
        const size_t blank = statm.find(' ');
        p.rss = blank == std::string::npos
                    ? 0
                    : procview::number(std::string_view(statm).substr(blank + 1)) * static_cast<uint64_t>(m_page_size);
    }
    ::closedir(dir);

    for (auto it = m_procs.begin(); it != m_procs.end();) {
        if (it->second.alive) ++it;
        else it = m_procs.erase(it);
    }
    return true;
}

void ProcessSampler::drop_gone(std::map<int, Proc>& procs) {
    for (auto it = procs.begin(); it != procs.end();) {
        if (procview::start_time(it->first) == it->second.start) ++it;
        else it = procs.erase(it);
    }
}
