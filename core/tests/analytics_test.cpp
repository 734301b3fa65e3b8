// The analytics client against a collector on 127.0.0.1: batches in queue
// order with flat properties, the key in its header, and an endpoint that
// is away costing a bounded wait.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/analytics.h"

namespace {

// Accepts posts and keeps each request's head and body.
class Collector {
public:
    // addr{} leaves sin_port at zero, so the kernel picks a free port and getsockname() reads it
    // back for url(). The socket is already listening before the thread starts, so a client may
    // connect as soon as the constructor returns; its connection waits in the backlog until
    // serve() accepts it.
    Collector() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 8);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The flag is set first so that serve() ends instead of accepting again. On Linux shutdown()
    // wakes a thread blocked in accept(), which then returns a negative value. The join comes
    // before the members are destroyed, because the thread uses them.
    ~Collector() {
        stopping_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Hands out a copy made under the lock, so a test can read it while the thread may still be
    // appending.
    std::vector<std::pair<std::string, std::string>> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    // Serves one connection at a time and one request per connection, so requests_ is in the order
    // the connections were accepted.
    void serve() {
        while (!stopping_) {
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string data;
            char buf[4096];
            // npos means the head is not complete yet. After that it is the size of the whole
            // request: with the head ending at 120 and a Content-Length of 45, need is 120 + 4 +
            // 45 = 169.
            std::size_t need = std::string::npos;
            while (true) {
                const auto head_end = data.find("\r\n\r\n");
                if (head_end != std::string::npos && need == std::string::npos) {
                    // The 16 skips the header name, colon and blank; stoul() then stops at the
                    // line's CR. A request without the header counts as having no body.
                    const auto at = data.find("Content-Length: ");
                    need = head_end + 4 + (at == std::string::npos ? 0 : std::stoul(data.substr(at + 16)));
                }
                if (need != std::string::npos && data.size() >= need) break;
                const ssize_t n = read(client, buf, sizeof buf);
                if (n <= 0) break;
                data.append(buf, static_cast<std::size_t>(n));
            }
            const auto head_end = data.find("\r\n\r\n");
            {
                // Recorded before the reply goes out, so a client that has read its 200 can rely
                // on the request being in requests().
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.emplace_back(data.substr(0, head_end), data.substr(head_end + 4));
            }
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!write(client, reply.data(), reply.size());
            close(client);
        }
    }

    int fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> requests_;
};

}  // namespace

TEST(Analytics, FlushPostsTheQueueInBatchesWithFlatProperties) {
    // Declared before the client and so destroyed after it: the collector still listens while the
    // client shuts down.
    Collector collector;
    shell::AnalyticsClient client({collector.url(), "K-AB-0123456789", std::chrono::hours(1),
                                   std::chrono::seconds(5), 2});
    client.track("app_started", {{"screen", "home"}, {"nested", {{"a", 1}}}});
    client.track("call_made", {{"count", 3}});
    client.track("app_crash", {{"class", "database"}, {"location", "src/a.cpp:1"}});
    client.flush();
    EXPECT_EQ(client.queued(), 0u);

    const auto requests = collector.requests();
    ASSERT_EQ(requests.size(), 2u);  // batches of two: 2 + 1
    EXPECT_NE(requests[0].first.find("POST /v1/events "), std::string::npos);
    EXPECT_NE(requests[0].first.find("X-App-Key: K-AB-0123456789"), std::string::npos);
    const auto first = nlohmann::json::parse(requests[0].second);
    ASSERT_EQ(first["events"].size(), 2u);
    EXPECT_EQ(first["events"][0]["event"], "app_started");
    // A nested object arrives as a string holding its compact JSON, while the plain number below
    // stays a number.
    EXPECT_EQ(first["events"][0]["properties"]["nested"], "{\"a\":1}");
    EXPECT_EQ(first["events"][1]["properties"]["count"], 3);
    EXPECT_EQ(first["os"], "linux");
    EXPECT_EQ(nlohmann::json::parse(requests[1].second)["events"][0]["event"], "app_crash");
}

TEST(Analytics, AnEndpointThatIsAwayGivesUpAndDropsTheBatch) {
    // Filled by a collector that lives only for the inner scope, so the port was a real one but
    // connecting to it finds no listener.
    std::string url;
    { Collector gone; url = gone.url(); }  // nothing listens there any more
    shell::AnalyticsClient client({url, "K", std::chrono::hours(1), std::chrono::seconds(2), 50});
    client.track("app_started", {});
    const auto start = std::chrono::steady_clock::now();
    client.flush();
    // One second above the two seconds given to the client, which leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The undelivered event is dropped, not kept for a later flush.
    EXPECT_EQ(client.queued(), 0u);
}

TEST(Analytics, WithoutAnEndpointNothingIsQueued) {
    shell::AnalyticsClient client({});
    EXPECT_FALSE(client.enabled());
    client.track("app_started", {});
    EXPECT_EQ(client.queued(), 0u);
    // With no endpoint and an empty queue, this only has to return.
    client.flush();
}
