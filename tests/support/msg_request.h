// A request of the host messaging library for tests, and the two ways of
// sending one, for tests that run once per send form.
#ifndef ROZEDUZARI_TESTS_MSG_REQUEST_H
#define ROZEDUZARI_TESTS_MSG_REQUEST_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/cert_msg.h"

namespace testing_support {

using SendFunction = int (*)(cert_msg **, cert_msg *);

struct SendForm {
  const char *name;
  SendFunction send;
};

inline const SendForm kSendForms[] = {{"cert_msg_send_req", cert_msg_send_req},
                                      {"cert_msg_send_req_mainloop", cert_msg_send_req_mainloop}};

inline void PrintTo(const SendForm &form, std::ostream *out) { *out << form.name; }

inline std::string form_name(const ::testing::TestParamInfo<SendForm> &info) {
  return info.param.name;
}

// Whether the reply says applied, read as the library reads it.
inline int reply_result(const cert_msg *reply) { return cert_msg_reply_applied(reply); }

// A request with the given operations (tags 0, 1, 2).
struct Request {
  Request() { EXPECT_EQ(cert_msg_init(&req, CERT_MSG_TYPE_CERT_SET), 0); }
  Request(const Request &) = delete;
  Request &operator=(const Request &) = delete;
  ~Request() {
    cert_msg_destroy(req);
    cert_msg_destroy(reply);
  }
  Request &add(const std::string &id, int enable, const char *path) {
    EXPECT_EQ(cert_msg_add_op(req, 0, id.c_str(), 1, enable, 2, path), 0);
    return *this;
  }
  // The reply's result, or -1 when the request was not answered.
  int send(SendFunction send_function = cert_msg_send_req) {
    cert_msg_destroy(reply);
    reply = nullptr;
    if (send_function(&reply, req) != 0) return -1;
    return reply_result(reply);
  }
  cert_msg *req = nullptr;
  cert_msg *reply = nullptr;
};

}  // namespace testing_support

#endif
