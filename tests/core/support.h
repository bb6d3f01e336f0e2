#pragma once
// Helpers of the core tests: capturing a standard stream (capture.h), and the
// profile cipher computed independently of the program (Qt's SHA-256 and a
// CFB8 loop over OpenSSL's plain AES block).

#include "capture.h"
#include "profile_passphrase.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

struct TestKey {
    QByteArray key; // 32 bytes
    QByteArray iv;  // 16 bytes
};

// Key: SHA-256 of pid, plat and the pass phrase; IV: the first 16 bytes of
// SHA-256 of that text reversed.
inline TestKey testKey(int pid, int plat, const QByteArray& passphrase = profile_passphrase)
{
    const QByteArray text = QByteArray::number(pid) + QByteArray::number(plat) + passphrase;
    QByteArray reversed = text;
    std::reverse(reversed.begin(), reversed.end());
    return {QCryptographicHash::hash(text, QCryptographicHash::Sha256),
            QCryptographicHash::hash(reversed, QCryptographicHash::Sha256).left(16)};
}

// AES-256 in CFB mode with 8-bit segments, written out: the register is
// enciphered, its first byte masks one byte, and the cipher byte shifts in.
inline QByteArray cfb8(const QByteArray& input, const TestKey& k, bool encrypt)
{
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  &EVP_CIPHER_CTX_free);
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(k.key.constData()), nullptr) != 1)
        throw std::runtime_error("AES set-up failed");
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    QByteArray reg = k.iv;
    QByteArray output(input.size(), '\0');
    for (qsizetype i = 0; i < input.size(); ++i) {
        unsigned char block[32];
        int length = 0;
        if (EVP_EncryptUpdate(context.get(), block, &length, reinterpret_cast<const unsigned char*>(reg.constData()),
                              16) != 1 ||
            length != 16)
            throw std::runtime_error("AES block failed");
        output[i] = static_cast<char>(block[0] ^ static_cast<unsigned char>(input[i]));
        reg = reg.mid(1) + (encrypt ? output[i] : input[i]);
    }
    return output;
}
