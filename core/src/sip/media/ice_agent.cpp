/*
 * Runs ICE for one RTP session on top of libre, from gathering local candidates to reporting the
 * chosen path. create() sets up the components and their candidates, encode() writes them into the
 * local description, and take_remote() reads the peer's description and starts the checks. libre
 * then calls on_checks_done(), which passes the outcome to done_. All steps share icem_; checking_
 * keeps the checks from being started twice, and concluded_ lets one outcome through. When ICE
 * cannot be used, the outcome carries no path and media stays on the addresses in the peer's
 * description.
 */
#include "sip/media/ice_agent.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/log.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace media {

namespace {

// Below the SRTP helpers (layer 20): checks are answered before anything
// tries to decrypt them.
constexpr int kIceLayer = 0;
constexpr std::uint16_t kHostPreference = 65535;  // one address: the highest local preference
constexpr std::size_t kUfragChars = 8;
constexpr std::size_t kPwdChars = 24;  // at least 22, RFC 5245 section 15.4

bool random_bytes(void* out, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(out);
    std::size_t filled = 0;
    // getrandom() may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // goes on until the buffer is full.
    while (filled < size) {
        const ssize_t n = ::getrandom(p + filled, size - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

// ice-chars: ALPHA / DIGIT / "+" / "/", 64 of them, so each byte's low six
// bits pick one without bias.
bool random_ice_chars(std::size_t count, std::string* out) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes(count, '\0');
    if (!random_bytes(bytes.data(), bytes.size())) return false;
    // Byte 200 has low six bits 8 and picks 'I'. Each character is reached by exactly four of the
    // 256 byte values.
    for (char& c : bytes) c = kChars[static_cast<unsigned char>(c) & 63];
    *out = std::move(bytes);
    return true;
}

std::string address_text(const struct sa* addr) {
    char text[64] = "";
    // An unset address leaves the text empty.
    if (addr && sa_isset(addr, SA_ALL)) (void)re_snprintf(text, sizeof text, "%J", addr);
    return text;
}

sockaddr_storage to_storage(const struct sa* addr) {
    sockaddr_storage out{};
    // Copies no more than the address really holds; the rest of the storage stays zero.
    std::memcpy(&out, &addr->u, std::min<std::size_t>(addr->len, sizeof out));
    return out;
}

// The host candidate of one socket, and its reflexive one when known.
int add_component(struct icem* icem, unsigned compid, struct udp_sock* sock, const MappedAddress* mapped) {
    // Returns 0 or an errno value. The component has to exist before candidates can be added to
    // it.
    if (int err = icem_comp_add(icem, compid, sock)) return err;
    struct sa local;
    if (int err = udp_local_get(sock, &local)) return err;
    char ifname[64] = "";
    if (net_if_getname(ifname, sizeof ifname, sa_af(&local), &local)) std::strcpy(ifname, "host");
    if (int err = icem_cand_add(icem, compid, kHostPreference, ifname, &local)) return err;
    if (!mapped) return 0;
    struct sa public_addr;
    if (sa_set_str(&public_addr, mapped->host.c_str(), mapped->port)) return EINVAL;
    // A reflexive candidate hangs on the host candidate it was mapped from, so it can be added
    // only after that one, which is looked up here by its address.
    struct ice_cand* base = icem_cand_find(icem_lcandl(icem), compid, &local);
    if (!base) return ENOENT;
    return icem_lcand_add(icem, base, ICE_CAND_TYPE_SRFLX, &public_addr);
}

// Filled across both the session's and the media line's attributes, as peer_uses_ice() needs all
// three from either place.
struct RemoteLines {
    bool ufrag = false;
    bool pwd = false;
    bool candidate = false;
};

bool note_remote_line(const char* name, const char*, void* arg) {
    auto& lines = *static_cast<RemoteLines*>(arg);
    if (!name) return false;
    if (!str_casecmp(name, ice_attr_ufrag)) lines.ufrag = true;
    else if (!str_casecmp(name, ice_attr_pwd)) lines.pwd = true;
    else if (!str_casecmp(name, ice_attr_cand)) lines.candidate = true;
    // False tells libre to go on to the next attribute; true would end the walk.
    return false;
}

// Carries the error out of the attribute walk, whose callback can only say stop or go on.
struct Decoding {
    struct icem* icem;
    int err = 0;
};

bool decode_session_line(const char* name, const char* value, void* arg) {
    auto& d = *static_cast<Decoding*>(arg);
    if (name) d.err = ice_sdp_decode(d.icem, name, value);
    // Stops at the first line that fails, leaving its error for take_remote() to see.
    return d.err != 0;
}

bool decode_media_line(const char* name, const char* value, void* arg) {
    auto& d = *static_cast<Decoding*>(arg);
    // A candidate we cannot read (another transport, a name) is skipped, not fatal.
    if (name) (void)icem_sdp_decode(d.icem, name, value);
    return false;
}

}  // namespace

IceAgent::~IceAgent() = default;

std::unique_ptr<IceAgent> IceAgent::create(struct rtp_sock* rtp, bool controlling,
                                           const std::vector<MappedAddress>& reflexive, Done done,
                                           Status* status) {
    // Each failure leaves through here with its status set, and the half-built agent is destroyed
    // as create() returns.
    auto fail = [status](Status s) -> std::unique_ptr<IceAgent> {
        if (status) *status = s;
        return nullptr;
    };
    if (!rtp) return fail(kEInvalidArg);
    std::unique_ptr<IceAgent> agent(new IceAgent());
    agent->done_ = std::move(done);
    std::uint64_t tiebreaker = 0;
    if (!random_ice_chars(kUfragChars, &agent->ufrag_) || !random_ice_chars(kPwdChars, &agent->pwd_) ||
        !random_bytes(&tiebreaker, sizeof tiebreaker))
        return fail(kEUnknown);
    // Setting the lowest bit rules out zero and leaves the other 63 bits random.
    tiebreaker |= 1;  // libre takes zero for "none"
    // libre keeps the agent's address for its callback. The agent lives on the heap, so handing
    // the unique_ptr to the caller does not move it.
    if (int err = icem_alloc(agent->icem_.slot(), ICE_MODE_FULL, controlling ? ICE_ROLE_CONTROLLING : ICE_ROLE_CONTROLLED,
                             IPPROTO_UDP, kIceLayer, tiebreaker, agent->ufrag_.c_str(), agent->pwd_.c_str(),
                             &IceAgent::on_checks_done, agent.get()))
        return fail(from_errno(err));
    icem_set_name(agent->icem_.get(), "audio");
    // The mapped addresses count only as a pair, RTP first and RTCP second. With just one entry,
    // both components offer host candidates alone.
    const MappedAddress* mapped_rtp = reflexive.size() == 2 ? &reflexive[0] : nullptr;
    const MappedAddress* mapped_rtcp = reflexive.size() == 2 ? &reflexive[1] : nullptr;
    if (int err = add_component(agent->icem_.get(), ICE_COMPID_RTP, static_cast<struct udp_sock*>(rtp_sock(rtp)), mapped_rtp))
        return fail(from_errno(err));
    // Without a separate RTCP socket the agent runs with the RTP component only.
    if (auto* rtcp = static_cast<struct udp_sock*>(rtcp_sock(rtp)))
        if (int err = add_component(agent->icem_.get(), ICE_COMPID_RTCP, rtcp, mapped_rtcp))
            return fail(from_errno(err));
    // Comes after both components have their candidates, since the defaults are chosen from among
    // them.
    if (int err = icem_comps_set_default_cand(agent->icem_.get())) return fail(from_errno(err));
    if (status) *status = kSuccess;
    return agent;
}

// Asks libre instead of remembering what create() was given, because a role conflict during the
// checks can switch the role.
bool IceAgent::controlling() const { return icem_local_role(icem_.get()) == ICE_ROLE_CONTROLLING; }

int IceAgent::encode(struct mbuf* mb, bool offer, bool peer_offered_ice) const {
    // An answer to a peer that offered no ICE carries none: nothing is written, and that counts as
    // success.
    if (!offer && !peer_offered_ice) return 0;
    int err = mbuf_printf(mb, "a=%s:%s\r\na=%s:%s\r\n", ice_attr_ufrag, ufrag_.c_str(), ice_attr_pwd, pwd_.c_str());
    for (struct le* le = list_head(icem_lcandl(icem_.get())); le && !err; le = le->next)
        err = mbuf_printf(mb, "a=%s:%H\r\n", ice_attr_cand, ice_cand_encode, static_cast<struct ice_cand*>(le->data));
    if (!err && offer && ice_remotecands_avail(icem_.get()))
        err = mbuf_printf(mb, "a=%s:%H\r\n", ice_attr_remote_cand, ice_remotecands_encode, icem_.get());
    return err;
}

// Credentials may stand at session level and candidates under the media line, so both walks fill
// the same record. Candidates without a ufrag and password do not count.
bool IceAgent::peer_uses_ice(const struct sdp_session* session, const struct sdp_media* media) {
    RemoteLines lines;
    if (session) (void)sdp_session_rattr_apply(session, nullptr, note_remote_line, &lines);
    if (media) (void)sdp_media_rattr_apply(media, nullptr, note_remote_line, &lines);
    return lines.ufrag && lines.pwd && lines.candidate;
}

bool IceAgent::take_remote(const struct sdp_session* session, const struct sdp_media* media) {
    // Port 0 means the media line was refused, so there is nothing to check. False tells the
    // caller that no checks are running for this description.
    if (!media || sdp_media_rport(media) == 0 || !peer_uses_ice(session, media)) return false;
    Decoding decoding{icem_.get()};
    (void)sdp_session_rattr_apply(session, nullptr, decode_session_line, &decoding);
    if (decoding.err) return false;
    (void)sdp_media_rattr_apply(media, nullptr, decode_media_line, &decoding);
    // The address the description names must be one of the peer's
    // candidates, or a middlebox rewrote it and ICE cannot be trusted.
    if (!icem_verify_support(icem_.get(), ICE_COMPID_RTP, sdp_media_raddr(media))) return false;
    struct sa rtcp;
    sdp_media_raddr_rtcp(media, &rtcp);
    // Unlike the RTP address above, an RTCP address that matches no candidate does not rule ICE
    // out.
    if (sa_isset(&rtcp, SA_ALL)) (void)icem_verify_support(icem_.get(), ICE_COMPID_RTCP, &rtcp);
    // A later description still has its lines decoded, but does not start the checks again.
    if (checking_) return true;
    if (int err = icem_conncheck_start(icem_.get())) {
        LOG_WARN("media", "ICE checks could not start ({}); media goes to the addresses the peer named",
                 std::strerror(err));
        return false;
    }
    // Set only after a successful start, so a failed one can be tried again with the next
    // description.
    checking_ = true;
    return true;
}

void IceAgent::on_checks_done(int err, bool update, void* arg) {
    auto& self = *static_cast<IceAgent*>(arg);
    // libre reports again as later checks of a concluded list come back;
    // the first conclusion stands.
    if (self.concluded_) return;
    // Set before done_ runs, so a report that arrives during the callback is dropped as well.
    self.concluded_ = true;
    if (err) {
        LOG_WARN("media", "ICE checks failed ({}); media goes to the addresses the peer named", std::strerror(err));
        self.path_.reset();
        // No path tells the owner to stay with the addresses from the description.
        if (self.done_) self.done_(std::nullopt, update);
        return;
    }
    const struct ice_cand* remote = icem_selected_rcand(self.icem_.get(), ICE_COMPID_RTP);
    const struct sa* local = icem_selected_laddr(self.icem_.get(), ICE_COMPID_RTP);
    // Checks can end without an error and still lack a selected pair for RTP, which is handled
    // like a failure.
    if (!remote || !local) {
        LOG_WARN("media", "ICE checks ended without a pair; media goes to the addresses the peer named");
        if (self.done_) self.done_(std::nullopt, update);
        return;
    }
    // Addresses are copied out of libre's candidates, so the path does not depend on how long
    // those live.
    IcePath path;
    path.local_rtp = to_storage(local);
    path.remote_rtp = to_storage(icem_lcand_addr(remote));
    const struct sa* local_rtcp = icem_selected_laddr(self.icem_.get(), ICE_COMPID_RTCP);
    const struct ice_cand* remote_rtcp = icem_selected_rcand(self.icem_.get(), ICE_COMPID_RTCP);
    // The RTCP addresses are filled in only when both ends are known; otherwise they keep the
    // values IcePath starts with.
    if (local_rtcp && remote_rtcp) {
        path.local_rtcp = to_storage(local_rtcp);
        path.remote_rtcp = to_storage(icem_lcand_addr(remote_rtcp));
    }
    const struct sa* named = icem_cand_default(self.icem_.get(), ICE_COMPID_RTP);
    // Compares address and port. It is false when the checks settled on a local address other than
    // the default candidate's.
    path.local_is_default = named && sa_cmp(named, local, SA_ALL);
    path.text = address_text(local) + " -> " + address_text(icem_lcand_addr(remote));
    LOG_INFO("media", "ICE checks succeeded: {}", path.text);
    // Stored before done_ is called, so the agent already holds the path while the callback runs.
    self.path_ = path;
    if (self.done_) self.done_(self.path_, update);
}

}  // namespace media
