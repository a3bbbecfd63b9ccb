#include "message_keys.h"

namespace kfp::shell {

const MessageKey* findMessageKey(std::string_view name)
{
    for (const MessageKey& key : kMessageKeys) {
        if (key.name == name) {
            return &key;
        }
    }
    return nullptr;
}

} // namespace kfp::shell
