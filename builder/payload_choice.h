// Which payload an encrypted self-extractor gets, as the command line chose it.
#pragma once

#include "builder/sealed_header.h"

enum class PayloadFormat {
    SEALED,  // sealed_format.h: Argon2id, Twofish-256 in CTR mode, every chunk authenticated
    LEGACY,  // payload_format.h: the password's bytes as the key, ECB, nothing authenticated
};

struct PayloadChoice {
    PayloadFormat format = PayloadFormat::SEALED;
    KdfCost cost;
    // SOURCE_DATE_EPOCH asks for identical bytes from identical inputs: the salt is
    // derived (sealed_keys.h) instead of drawn at random.
    bool reproducible = false;
};
