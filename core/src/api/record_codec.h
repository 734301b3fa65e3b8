#pragma once
// The codec of a record: one generic encoder and one generic decoder over the
// record's field table, so that every record is written and read by the same
// rules. The tables (RecordTable<T>, see api/record_table.h) live in the
// api/*_records.cpp files beside these codecs' definitions; a header only
// names which records have a codec and whether it writes them.

#include <string>

#include "api/codec.h"
#include "common/result.h"

namespace api {

// Whether a record is only ever read (it may carry a secret that no writer
// should be able to put into a log or an answer) or read and written.
enum class Crossing { Read, ReadWritten };

template <class T>
struct RecordTable;

template <class T, Crossing C>
struct RecordCodec {
    // The fields in table order; an optional field without a value is null.
    static OJson encode(const T& value)
        requires(C == Crossing::ReadWritten);
    // A value that is not an object fails with "invalid type: ..., expected
    // struct <Name>"; otherwise the first failing field's text, such as
    // "missing field `name`" or "invalid type: string \"1\", expected i32".
    // Members the table does not name are ignored.
    static orl::Result<T> decode(const Json& value);
    // The record's name.
    static std::string ts_type();
    // "export interface <Name> {\n  key: type;\n ...}\n".
    static std::string ts_interface();
};

}  // namespace api
