// A process that commits to the registry, started by the process tests.
//
//   commit_worker loop SEED LOG_FD READY_FD
//     Opens the registry as the certificate service once, writes one byte to
//     READY_FD when it holds it, then creates, edits and deletes sets at
//     random until it is killed. Before each commit it appends to LOG_FD the
//     line "T <state>" (the registry text the commit is to write, escaped
//     into one line), after it "C <state>".
//   commit_worker cycles ID COMMITS BARRIER_FD EXPECT_FILE
//     Waits until BARRIER_FD reaches its end (the start barrier), then runs
//     COMMITS cycles of open, check, change, commit, close on the sets
//     "w<ID>a" and "w<ID>b", and writes their last committed lines to
//     EXPECT_FILE.
// Any refusal or failure ends the process with a message and a non-zero
// status.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cert_util.h"
#include "registry_text.h"
#include "rozeduzari.h"

namespace {

using reliability::registry_sets;
using reliability::SetLines;
using reliability::to_text;

const char *const kCertIds[] = {"c0", "c1", "c2", "c3", "c4", "c5"};
const char *const kCaIds[] = {"a0", "a1", "a2", "a3"};
const char *const kTrustedIds[] = {"t0", "t1", "t2"};

[[noreturn]] void fail(const std::string &what) {
  fprintf(stderr, "commit_worker %d: %s (recorded: %d)\n", static_cast<int>(getpid()), what.c_str(),
          cert_util_error_code());
  exit(3);
}

void write_all(int fd, const std::string &text) {
  // One write per line, so that a kill leaves whole lines or a cut last one.
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    fail("cannot write the log");
}

void log_state(int fd, char kind, const std::string &state) {
  char *escaped = g_strescape(state.c_str(), nullptr);
  write_all(fd, std::string(1, kind) + " " + escaped + "\n");
  g_free(escaped);
}

// A list of some of the ids, NULL or empty now and then.
template <size_t N>
std::vector<const char *> pick(std::mt19937 &rng, const char *const (&ids)[N], bool *none) {
  std::vector<const char *> list;
  unsigned bits = rng();
  *none = bits % 7 == 0;
  for (size_t i = 0; i < N; ++i)
    if (bits & (1u << (i + 3))) list.push_back(ids[i]);
  list.push_back(nullptr);
  return list;
}

template <size_t N>
void set_random_list(std::mt19937 &rng, CertSet *set, int (*insert)(CertSet *, char **),
                     const char *const (&ids)[N]) {
  bool none = false;
  std::vector<const char *> list = pick(rng, ids, &none);
  if (insert(set, none ? nullptr : const_cast<char **>(list.data())) != 0)
    fail("an insert was refused");
}

void commit(CertSet *old_set, CertSet *new_set) {
  int updated = 0;
  if (cert_set_write(old_set, new_set, &updated) != 0 || cert_util_error_code() != 0)
    fail("a commit failed");
}

int run_loop(unsigned seed, int log_fd, int ready_fd) {
  if (cert_set_init_server(0) != 0) fail("the registry did not open");
  write_all(ready_fd, "r");
  close(ready_fd);
  std::mt19937 rng(seed);
  const char *const bases[][3] = {
      {"event", "client", "http"}, {"event", "server", "smtp"}, {"app", "server", "web"}};
  for (;;) {
    char **names = cert_set_names();
    const unsigned count = g_strv_length(names);
    const unsigned action = rng() % 10;
    if (count < 3 || (action < 3 && count < 8)) {
      std::string name;
      for (int i = 0; name.empty() || cert_set_lookup(name.c_str()) != nullptr; ++i)
        name = "s" + std::to_string(i);
      const auto &base = bases[rng() % 3];
      CertSet *set = cert_set_init_set(name.c_str(), base[0], base[1], base[2]);
      if (set == nullptr) fail("a set was not made");
      set_random_list(rng, set, cert_set_insert_cert, kCertIds);
      log_state(log_fd, 'T', reliability::registry_text());
      commit(nullptr, set);
    } else if (action < 8) {
      CertSet *set = cert_set_lookup(names[rng() % count]);
      CertSet *before = cert_set_copy_set(set);
      set_random_list(rng, set, cert_set_insert_cert, kCertIds);
      set_random_list(rng, set, cert_set_insert_ca, kCaIds);
      set_random_list(rng, set, cert_set_insert_trusted, kTrustedIds);
      log_state(log_fd, 'T', reliability::registry_text());
      commit(before, set);
      cert_set_destroy_set(before);
    } else {
      CertSet *set = cert_set_lookup(names[rng() % count]);
      SetLines after = registry_sets();
      after.erase(set->name);
      log_state(log_fd, 'T', to_text(after));
      if (cert_set_exit_flexible_set(&set) != 0 || cert_util_error_code() != 0)
        fail("a set was not deleted");
    }
    g_strfreev(names);
    log_state(log_fd, 'C', reliability::registry_text());
  }
}

// The lists of cycle n of worker id, the same in every run.
void set_cycle_lists(CertSet *set, int id, int n) {
  const char *cert[] = {kCertIds[(id + n) % 6], kCertIds[(id * 7 + n * 3) % 6], nullptr};
  const char *ca[] = {kCaIds[n % 4], nullptr};
  if (cert_set_insert_cert(set, const_cast<char **>(cert)) != 0 ||
      cert_set_insert_ca(set, const_cast<char **>(ca)) != 0 ||
      cert_set_insert_trusted(set, n % 2 ? nullptr : const_cast<char **>(ca + 1)) != 0)
    fail("an insert was refused");
}

int run_cycles(int id, int commits, int barrier_fd, const char *expect_file) {
  char byte;
  while (read(barrier_fd, &byte, 1) > 0) {
  }
  close(barrier_fd);
  const std::string names[] = {"w" + std::to_string(id) + "a", "w" + std::to_string(id) + "b"};
  SetLines expected;
  for (int n = 0; n < commits; ++n) {
    if (cert_set_init_server(0) != 0) fail("refused at cycle " + std::to_string(n));
    SetLines held = registry_sets();
    for (const auto &[name, line] : expected) {
      auto found = held.find(name);
      if (found == held.end() || found->second != line)
        fail("cycle " + std::to_string(n) + ": " + name + " lost its last commit");
    }
    const std::string &name = names[n % 2];
    CertSet *set = cert_set_lookup(name.c_str());
    if (set == nullptr) {
      set = cert_set_init_set(name.c_str(), "job", "server", "queue");
      if (set == nullptr) fail("cycle " + std::to_string(n) + ": " + name + " was not made");
      set_cycle_lists(set, id, n);
      commit(nullptr, set);
    } else {
      CertSet *before = cert_set_copy_set(set);
      set_cycle_lists(set, id, n);
      commit(before, set);
      cert_set_destroy_set(before);
    }
    expected[name] = registry_sets()[name];
    cert_set_destroy();
  }
  if (!g_file_set_contents(expect_file, to_text(expected).c_str(), -1, nullptr))
    fail("cannot write the expected lines");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && g_strcmp0(argv[1], "loop") == 0)
    return run_loop(static_cast<unsigned>(strtoul(argv[2], nullptr, 10)), atoi(argv[3]),
                    atoi(argv[4]));
  if (argc == 6 && g_strcmp0(argv[1], "cycles") == 0)
    return run_cycles(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), argv[5]);
  fprintf(stderr,
          "usage: commit_worker loop SEED LOG_FD READY_FD | cycles ID COMMITS BARRIER_FD "
          "EXPECT_FILE\n");
  return 2;
}
