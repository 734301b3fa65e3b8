#include "sip/blf_upkeep.h"

#include <mutex>
#include <utility>

namespace sip {
namespace {

class EngineNotStarted final : public BlfSubscriptions {
public:
    orl::Status subscribe_blf(const std::string&, const std::string&) override { return not_initialized(); }
    orl::Status unsubscribe_blf(const std::string&) override { return not_initialized(); }

private:
    static orl::Error not_initialized() { return orl::make_error("engine not initialized"); }
};

std::mutex holder_mutex;

std::shared_ptr<BlfSubscriptions>& holder() {
    static std::shared_ptr<BlfSubscriptions> installed = std::make_shared<EngineNotStarted>();
    return installed;
}

}  // namespace

std::shared_ptr<BlfSubscriptions> blf_subscriptions() {
    std::lock_guard<std::mutex> lock(holder_mutex);
    return holder();
}

void install_blf_subscriptions(std::shared_ptr<BlfSubscriptions> lamps) {
    std::lock_guard<std::mutex> lock(holder_mutex);
    holder() = lamps ? std::move(lamps) : std::make_shared<EngineNotStarted>();
}

}  // namespace sip
