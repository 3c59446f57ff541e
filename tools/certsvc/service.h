// The certificate service's event loop: any number of clients read at once
// on one thread, their requests applied one at a time in the order in which
// their frames complete.
#ifndef ROZEDUZARI_CERTSVC_SERVICE_H
#define ROZEDUZARI_CERTSVC_SERVICE_H

#include <glib.h>
#include <sys/types.h>

#include <vector>

namespace certsvc {

struct ServiceConfig {
  std::vector<uid_t> allowed_uids;  // besides 0 and the service's own uid
  int timeout_ms = 10000;           // for each connection, from accept to reply
  unsigned max_clients = 128;       // open connections; more are refused
  bool verbose = false;             // one line per request on stdout
};

class Connection;

class Service {
 public:
  // Serves the listening socket listen_fd (non-blocking, not owned) until
  // stop_fd (not owned) becomes readable.
  Service(int listen_fd, int stop_fd, const ServiceConfig &config);
  Service(const Service &) = delete;
  Service &operator=(const Service &) = delete;
  // Drops every open connection.
  ~Service();

  void run();

  const ServiceConfig &config() const { return config_; }
  GMainContext *context() const { return context_; }
  // Called by a connection that is done; frees it.
  void close_connection(Connection *connection);

 private:
  static gboolean on_listen_ready(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_stop(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_accept_pause_over(gpointer self);
  void accept_clients();
  void watch_listener();

  ServiceConfig config_;
  int listen_fd_;
  GMainContext *context_;
  GMainLoop *loop_;
  GSource *listen_source_ = nullptr;
  GSource *stop_source_ = nullptr;
  GSource *pause_source_ = nullptr;
  std::vector<Connection *> connections_;
};

}  // namespace certsvc

#endif
