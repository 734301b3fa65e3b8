#pragma once
// A small HTTP/1.1 receiver on 127.0.0.1 and a free port, for tests of the
// program's outgoing posts and fetches. It records every request and answers
// with a fixed status, or never answers when told to stay silent; a slow
// receiver answers each request a fixed time after it arrived, many at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class HttpReceiver {
public:
    explicit HttpReceiver(int status = 200, bool silent = false, std::string body = "ok",
                          std::chrono::milliseconds answer_delay = std::chrono::milliseconds(0));
    ~HttpReceiver();
    HttpReceiver(const HttpReceiver&) = delete;
    HttpReceiver& operator=(const HttpReceiver&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const;

    std::vector<ReceivedRequest> wait_requests(std::size_t count, int timeout_ms = 10000);

private:
    void serve();
    void handle(int client);
    void answer(int client);
    void answer_due();

    int status_;
    bool silent_;
    std::string body_;
    std::chrono::milliseconds answer_delay_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, int>> delayed_;  // serve thread only
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<ReceivedRequest> requests_;
    std::vector<int> held_clients_;
    std::thread thread_;
};

}  // namespace testsupport
