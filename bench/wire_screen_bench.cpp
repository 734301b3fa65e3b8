// What a received message costs the SIP thread before any transaction sees
// it: the request screen, its one rewrite and libre's parse (the UDP
// path; a stream's messages take the same steps, with one more parse to
// learn whether libre reads them). Each shape is the worst of its kind the
// screen lets reach the parser, or sends away before it, at 8 KiB, 64 KiB
// and the largest UDP message. Every one must stay within a few
// milliseconds: libre's parser alone takes seconds on some of them.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "sip/stack/request_screen.h"
#include "sip/stack/sip_udp_socket.h"

#include <re.h>

namespace {

// Builds SIP messages of a chosen length around one oversized or repeated part and times their way
// through screening and parsing; a second benchmark times reading the reply port from a fixed
// response. A table pairs names with builders, and a static initializer further down registers
// each pair at three sizes. A run builds its text once, then loops over it: start line, screen,
// rewrite, decode, leaving early when a message is turned away. These shared lines stop short of
// the empty line, so that builders can append headers of their own.
constexpr const char* kHead =
    "OPTIONS sip:alice@127.0.0.1:5060 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKbench\r\n"
    "From: <sip:bob@127.0.0.1>;tag=b1\r\n"
    "To: <sip:alice@127.0.0.1>\r\n"
    "Call-ID: bench@127.0.0.1\r\n"
    "CSeq: 1 OPTIONS\r\n"
    "Max-Forwards: 70\r\n";

// Appends whole units only, so the result may fall short of `size` but never passes it: 7892 bytes
// of a 6-byte header line give 1315 lines, 7890 bytes. The unit must not be empty, or the loop
// would never end.
std::string repeat(const std::string& unit, std::size_t size) {
    std::string out;
    while (out.size() + unit.size() <= size) out += unit;
    return out;
}

// A message of about `size` bytes: `filler` fills what the fixed lines leave.
using Shape = std::function<std::string(std::size_t size)>;

const std::vector<std::pair<const char*, Shape>> kShapes = {
    {"not_sip", [](std::size_t n) { return "A\r\n" + std::string(n - 7, 'h') + "\r\n\r\n"; }},
    {"no_line_end", [](std::size_t n) { return std::string(n, 'h'); }},
    {"long_request_uri",
     [](std::size_t n) {
         std::string m = kHead;
         // Offset 12 is just past "OPTIONS sip:", so the five letters of "alice" give way to the
         // filler: 7892 bytes of user part at 8 KiB. The offset depends on how kHead begins.
         m.replace(12, 5, std::string(n - 300, 'a'));
         return m + "Content-Length: 0\r\n\r\n";
     }},
    {"many_headers", [](std::size_t n) { return kHead + repeat("X: y\r\n", n - 300) + "Content-Length: 0\r\n\r\n"; }},
    {"long_header_value",
     [](std::size_t n) { return kHead + ("X-Long: " + std::string(n - 300, 'v')) + "\r\nContent-Length: 0\r\n\r\n"; }},
    {"via_params",
     [](std::size_t n) {
         // Each parameter is a bare name of two bytes with its semicolon, so 8 KiB holds 3946 of
         // them in one Via.
         return "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKb" +
                repeat(";p", n - 300) +
                "\r\nFrom: <sip:bob@h>;tag=1\r\nTo: <sip:a@h>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
     }},
    {"many_vias",
     [](std::size_t n) { return kHead + ("Via: SIP/2.0/UDP h" + repeat(",SIP/2.0/UDP h", n - 300)) + "\r\nl: 0\r\n\r\n"; }},
    {"commas", [](std::size_t n) { return kHead + ("Allow: a" + repeat(",a", n - 300)) + "\r\nl: 0\r\n\r\n"; }},
    {"long_display_name",
     [](std::size_t n) {
         return "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKb\r\nFrom: \"" +
                std::string(n - 300, 'd') +
                "\" <sip:bob@h>;tag=1\r\nTo: <sip:a@h>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
     }},
    {"from_params_no_tag",
     [](std::size_t n) {
         // The Via has no branch and the From no tag, the two values the rewrite can supply, and
         // 1973 other parameters at 8 KiB stand where a tag would be looked for.
         return "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070\r\nFrom: <sip:bob@h>" +
                repeat(";p=v", n - 300) +
                "\r\nTo: <sip:a@h>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
     }},
    {"empty_tags",
     [](std::size_t n) {
         return "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070\r\nFrom: <sip:bob@h>" +
                repeat(";tag=", n - 300) +
                "\r\nTo: <sip:a@h>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
     }},
    {"long_addr_spec_from",
     [](std::size_t n) {
         // Without angle brackets the URI ends at the first semicolon, so the tag belongs to the
         // header and comes only after the whole filler.
         return "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKb\r\nFrom: sip:" +
                std::string(n - 300, 'a') +
                ";tag=1\r\nTo: <sip:a@h>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
     }},
    {"response_long_from",
     [](std::size_t n) {
         return "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKb\r\nFrom: " +
                std::string(n - 300, 'a') +
                "\r\nTo: <sip:a@h>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
     }},
    {"response_long_via",
     [](std::size_t n) {
         // The filler stands as the transport name, and no host follows it.
         return "SIP/2.0 200 OK\r\nVia: SIP/2.0/" + std::string(n - 300, 'A') +
                "\r\nFrom: <sip:b@h>;tag=1\r\nTo: <sip:a@h>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
     }},
    {"response_long_cseq",
     [](std::size_t n) {
         // The number runs to thousands of digits, far beyond 32 bits, and no method comes after
         // it.
         return "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKb\r\nFrom: <sip:b@h>;tag=1\r\nTo: <sip:a@h>\r\n"
                "Call-ID: c\r\nCSeq: " + std::string(n - 300, '1') + "\r\nContent-Length: 0\r\n\r\n";
     }},
    {"cut_long_cseq",
     [](std::size_t n) {
         // Ends after a single line end, so the header section is never closed.
         return "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKb\r\nCSeq: " +
                std::string(n - 300, '1') + "\r\n";
     }},
    {"response_long_content_type",
     [](std::size_t n) {
         return "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKb\r\nFrom: <sip:b@h>;tag=1\r\nTo: <sip:a@h>\r\n"
                "Call-ID: c\r\nCSeq: 1 OPTIONS\r\nContent-Type: " + std::string(n - 300, 'x') +
                "\r\nContent-Length: 0\r\n\r\n";
     }},
    {"quotes", [](std::size_t n) { return kHead + ("X-Q: " + repeat("\"a\" ", n - 300)) + "\r\nl: 0\r\n\r\n"; }},
    {"folded", [](std::size_t n) { return kHead + ("X-F: a" + repeat("\r\n b", n - 300)) + "\r\nl: 0\r\n\r\n"; }},
    {"contacts",
     [](std::size_t n) { return kHead + ("Contact: <sip:a@h>" + repeat(",<sip:a@h>", n - 300)) + "\r\nl: 0\r\n\r\n"; }},
    {"cut_head", [](std::size_t n) { return kHead + repeat("X: y\r\n", n - 200); }},
    {"body",
     [](std::size_t n) {
         // The length is taken from the body itself, so the header and the bytes that follow
         // agree: 7892 at 8 KiB.
         const std::string body(n - 300, 'b');
         return kHead + ("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n") + body;
     }},
};

// The UDP path of one datagram up to the transaction layer.
void screen_and_decode(const std::string& text) {
    if (!sipstack::sip_start_line(text)) return;
    const sipstack::Screening s = sipstack::screen_request(text, false);
    if (s.outcome != sipstack::Screening::Outcome::Pass) return;
    // Called for every message that passes, even one that lacks nothing, so the cost of this copy
    // is always in the measured time.
    const std::string passed = sipstack::with_supplied_params(text, s);
    struct mbuf* mb = mbuf_alloc(passed.size());
    (void)mbuf_write_mem(mb, reinterpret_cast<const std::uint8_t*>(passed.data()), passed.size());
    // Writing leaves the position at the end of the data; the decoder reads from the position, so
    // it has to go back to the start.
    mb->pos = 0;
    struct sip_msg* msg = nullptr;
    if (sipstack::decode_message(&msg, mb) == 0) {
        mem_deref(msg);
    } else if (!sipstack::header_section_length(passed)) {
        // A cut header section: its lines so far are parsed to answer it.
        const std::size_t last_line = passed.rfind('\n');
        if (last_line != std::string::npos) {
            // Room for everything up to and including the last newline, plus the two bytes of the
            // empty line added below: a newline at index 99 means 100 bytes copied and 102
            // allocated. A partial line after it is left out.
            struct mbuf* head = mbuf_alloc(last_line + 3);
            (void)mbuf_write_mem(head, reinterpret_cast<const std::uint8_t*>(passed.data()), last_line + 1);
            (void)mbuf_write_str(head, "\r\n");
            head->pos = 0;
            // The first decode failed on this path, so msg holds nothing that still needs
            // releasing and can be used again.
            if (sipstack::decode_message(&msg, head) == 0) mem_deref(msg);
            mem_deref(head);
        }
    }
    mem_deref(mb);
}

void BM_ScreenAndDecode(benchmark::State& state, const Shape& shape) {
    const std::string text = shape(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) screen_and_decode(text);
    // Counts the real length of the text, not the size asked for, as the two differ: many_headers
    // at 8192 comes to 8128 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Every response sent over UDP: its reply port, read from its top Via.
void BM_ReplyPort(benchmark::State& state) {
    const std::string response =
        "SIP/2.0 200 OK\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5070;rport=5070;received=127.0.0.1;branch=z9hG4bK-524287-1---a1b2c3d4e5f6\r\n"
        "Record-Route: <sip:127.0.0.1:5060;lr>\r\n"
        "From: \"Bob\" <sip:bob@127.0.0.1:5070>;tag=1f2e3d4c\r\n"
        "To: <sip:alice@127.0.0.1>;tag=9a8b7c6d\r\n"
        "Call-ID: 1-4242@127.0.0.1\r\n"
        "CSeq: 1 INVITE\r\n"
        "Contact: <sip:alice@127.0.0.1:5060;transport=udp>\r\n"
        "Allow: INVITE,ACK,BYE,CANCEL,OPTIONS,NOTIFY,REFER,INFO,MESSAGE,UPDATE\r\n"
        "Supported: replaces,timer\r\n"
        "User-Agent: bench\r\n"
        "Content-Type: application/sdp\r\n"
        "Content-Length: 129\r\n\r\n"
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n";
    // DoNotOptimize keeps the result in use, so that the compiler cannot drop the call.
    for (auto _ : state) benchmark::DoNotOptimize(sipstack::reply_port(response, 40000));
}
BENCHMARK(BM_ReplyPort);

// The constant exists only to run this lambda before main. It must stay below kShapes: within one
// source file such objects are initialized in order, and above it the loop would read a vector not
// yet built.
const bool kRegistered = [] {
    for (const auto& [name, shape] : kShapes)
        benchmark::RegisterBenchmark((std::string("BM_ScreenAndDecode/") + name).c_str(), BM_ScreenAndDecode, shape)
            ->Arg(8192)
            ->Arg(65536)
            ->Arg(static_cast<std::int64_t>(sipstack::kMaxUdpMessage))
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

// Supplies main, which runs what was registered during static initialization; a filter can pick
// one case by name, such as BM_ScreenAndDecode/via_params/8192.
BENCHMARK_MAIN();
