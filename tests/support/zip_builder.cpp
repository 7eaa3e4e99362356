#include "zip_builder.h"

#include <zlib.h>

namespace ziptest {

namespace {

void put16(std::string& s, uint32_t v) {
    s += (char)(v & 0xFF);
    s += (char)(v >> 8 & 0xFF);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

}  // namespace

std::string deflate_raw(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string build_zip(const std::vector<Member>& members, int stated_entries, std::vector<DataExtent>* data_at) {
    std::string body, central;
    const uint16_t date = (41 << 9) | (7 << 5) | 14, time = (13 << 11) | (45 << 5) | 29;
    for (const Member& m : members) {
        std::string packed = m.method == 8 ? deflate_raw(m.data) : m.data;
        uint32_t crc = (uint32_t)crc32(0, (const Bytef*)m.data.data(), (uInt)m.data.size());
        uint32_t offset = (uint32_t)body.size();
        auto common = [&](std::string& s) {
            put16(s, 0);  // flags
            put16(s, m.method);
            put16(s, time);
            put16(s, date);
            put32(s, crc);
            put32(s, (uint32_t)packed.size());
            put32(s, (uint32_t)(m.declared < 0 ? (int64_t)m.data.size() : m.declared));
            put16(s, (uint32_t)m.name.size());
            put16(s, 0);  // extra
        };
        body += "PK";
        body += "\3\4";
        put16(body, 20);
        common(body);
        body += m.name;
        if (data_at) data_at->push_back({(off_t)body.size(), (off_t)packed.size()});
        body += packed;
        central += "PK";
        central += "\1\2";
        put16(central, 20 | m.host << 8);
        put16(central, 20);
        common(central);
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, m.attributes);
        put32(central, offset);
        central += m.name;
    }
    std::string end = "PK";
    end += "\5\6";
    put32(end, 0);
    uint32_t count = stated_entries < 0 ? (uint32_t)members.size() : (uint32_t)stated_entries;
    put16(end, count);
    put16(end, count);
    put32(end, (uint32_t)central.size());
    put32(end, (uint32_t)body.size());
    put16(end, 0);
    return body + central + end;
}

}  // namespace ziptest
