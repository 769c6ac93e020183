// decode: reading a large provisioning answer (100,000 contacts, a few hundred BLF keys) against
// simdjson's bare DOM parse of the same bytes with a fresh parser: what merely checking and
// indexing the body costs with a fast library. Above the figure line: where our time goes.
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench.h"
#include "exchange/json.h"
#include "exchange/response.h"

// Records the size of every allocation while `recording` is set, so that the allocations of one
// decode can be replayed on their own.
namespace {
bool recording = false;
std::vector<std::size_t>* recorded = nullptr;
}  // namespace

void* operator new(std::size_t size) {
    if (recording) {
        recording = false;
        recorded->push_back(size);
        recording = true;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

std::string makeAnswer(int contacts, int keysPerPage) {
    std::string body = R"({"status":"success","message":"Provisioned","zel_version":"7",)"
                       R"("theme":{"version":"2.0","file":"blue.zip"},)"
                       R"("language":{"version":"5","file":"nl.json"},)"
                       R"("codecs":{"1":"opus","2":"G722","3":"PCMA","4":""},)"
                       R"("settings":{"BrowserURL":"https://b.example/","MaxLineButton":4},)"
                       R"("phonebook":{)";
    for (int i = 0; i < contacts; ++i) {
        std::string id = std::to_string(100000 + i);
        if (i > 0) {
            body += ',';
        }
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on chains of string +.
        body += '"';
        body += id;
        body += R"(":{"Name":"Contact )";
        body += id;
        body += R"(","SecondName":"van Dijk","Company":"Quorvan Demo B.V.","PhoneNumber":"+3120)";
        body += id;
        body += R"(","Department":"Sales","MobileNumber":"+316)";
        body += id;
        body += "\"}";
    }
    body += R"(},"blf":{)";
    const char* pages[] = {"monitor", "mobile", "phonebook", "personal"};
    for (int p = 0; p < 4; ++p) {
        if (p > 0) {
            body += ',';
        }
        body += '"';
        body += pages[p];
        body += "\":{";
        for (int k = 0; k < keysPerPage; ++k) {
            if (k > 0) {
                body += ',';
            }
            body += '"';
            body += std::to_string(k + 1);
            body += R"(":{"Label":"Key )";
            body += std::to_string(k);
            body += R"(","Label2":"","Ext":")";
            body += std::to_string(2000 + k);
            body += R"(","monitor":1})";
        }
        body += '}';
    }
    body += "}}";
    return body;
}

}  // namespace

int main() {
    std::string body = makeAnswer(100000, 100);
    std::printf("answer: %.1f MB, 100000 contacts, 400 BLF keys\n", body.size() / 1e6);

    auto check = tolvane::decodeResponse(body);
    if (!check || check->Phonebook.size() != 100000 || check->BLF.size() != 4) {
        std::fprintf(stderr, "decode failed: %s\n",
                     check ? "wrong content" : check.error().message.c_str());
        return 1;
    }

    std::size_t sink = 0;
    {
        // Where the time goes: checking the syntax alone (what every decode pays), the same
        // decode's allocations replayed alone, and the rest: mapping into the records.
        std::vector<std::size_t> sizes;
        recorded = &sizes;
        recording = true;
        sink += tolvane::decodeResponse(body)->Phonebook.size();
        recording = false;
        std::vector<double> parse, allocation, whole;
        std::vector<void*> blocks(sizes.size());
        for (int round = 0; round < 7; ++round) {
            parse.push_back(tolvane::bench::secondsOf([&] {
                tolvane::json::Reader reader(body);
                reader.skipValue();
                sink += reader.finish() ? 1 : 0;
            }));
            allocation.push_back(tolvane::bench::secondsOf([&] {
                for (std::size_t i = 0; i < sizes.size(); ++i) {
                    blocks[i] = ::operator new(sizes[i]);
                }
                for (void* block : blocks) {
                    ::operator delete(block);
                }
            }));
            whole.push_back(tolvane::bench::secondsOf(
                [&] { sink += tolvane::decodeResponse(body)->Phonebook.size(); }));
        }
        double p = tolvane::bench::median(parse), a = tolvane::bench::median(allocation),
               w = tolvane::bench::median(whole);
        std::printf(
            "ours: %.6f s = syntax %.0f%% + allocation %.0f%% (%zu blocks) + mapping %.0f%%\n", w,
            100 * p / w, 100 * a / w, sizes.size(), 100 * (w - p - a) / w);
    }
    // For scale: the same parse with a parser whose buffers are already allocated.
    {
        simdjson::dom::parser warm;
        simdjson::dom::element root;
        std::vector<double> times;
        for (int round = 0; round < 7; ++round) {
            times.push_back(tolvane::bench::secondsOf([&] {
                if (warm.parse(body.data(), body.size()).get(root) == simdjson::SUCCESS) {
                    ++sink;
                }
            }));
        }
        std::printf("DOM parse with a reused parser: %.6f s\n", tolvane::bench::median(times));
    }
    int result = tolvane::bench::compare(
        "decode", 15,
        [&] {
            auto answer = tolvane::decodeResponse(body);
            sink += answer ? answer->Phonebook.size() : 0;
        },
        [&] {
            // A fresh parser each time, as the decoder makes one per answer.
            simdjson::dom::parser parser;
            simdjson::dom::element root;
            if (parser.parse(body.data(), body.size()).get(root) == simdjson::SUCCESS) {
                ++sink;
            }
        });
    return sink == 0 ? 1 : result;
}
