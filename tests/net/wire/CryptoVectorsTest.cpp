// Published vectors for the primitives the secure channel is built from, and a known-answer run of
// the key exchange itself, so a peer implementing the same protocol elsewhere derives the same keys.
#include <gtest/gtest.h>
#include <sodium.h>

#include "net/wire/KeyExchange.h"
#include "support/MemoryByteStream.h"
#include "WireTestHelpers.h"

using namespace corvala;
using tambrel::test::fromHex;
using tambrel::test::MemoryByteStream;
using tambrel::test::toHex;

namespace
{
// RFC 7748 section 6.1
const auto alicePrivate = fromHex ("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
// The public keys follow from the private ones, and the X25519 test recomputes both, so a mistyped
// constant shows up there and not only as a failed exchange.
const auto alicePublic = fromHex ("85246a0b99c34da2b6b585877100b65115e365d9c514649fc1ad2a7dc19a9c0b");
const auto bobPrivate = fromHex ("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const auto bobPublic = fromHex ("de984d9bffbc3688e13f943d2feb4fe154474fb68a278d97b211313d53a00ac5");
// Either private key combined with the other side's public key gives this value. It stays hex text
// because it is compared with the output of toHex.
const std::string sharedSecret = "4a5a2c0d4eaf78d3bb62920725a17ba97daac1fa1ee86fda5540968d09d91c47";

// BLAKE2b-512 (shared | Alice's public | Bob's public) with Alice as host: the two direction keys.
const std::string hostToMusicianKey = "322b7be3b9bce4a84fe6e2dea61e8e6d0a98f3e4c60b58bad722b1c855c9db22";
// The 64-byte hash supplies two 32-byte keys, one for each direction. What one end sends with, the
// other receives with.
const std::string musicianToHostKey = "284901a611708379d0b5b0e40d77ea207624eaab8dd0c95e693fc3ee76c73ccb";

// Stands in for the random generator so the exchange uses a known secret. The key is captured by
// value, so the returned function does not depend on the caller's vector.
RandomSource fixedSecret (std::vector<unsigned char> key)
{
    return [key] (void* dest, size_t size)
    {
        // Any other size is refused without touching dest, so the exchange has to ask for the
        // whole 32-byte secret in one call.
        if (size != key.size())
            return false;
        std::memcpy (dest, key.data(), size);
        return true;
    };
}
} // namespace

TEST (CryptoVectors, X25519MatchesRfc7748)
{
    // libsodium has to be initialised before its other functions are used.
    ASSERT_TRUE (initialiseCrypto());

    struct Case
    {
        const char *scalar, *point, *expected;
    };
    // The last two rows are the two ends of one exchange, so they differ in their inputs but share
    // the expected result.
    const Case cases[] = {
        // section 5.2
        { "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
          "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
          "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552" },
        { "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
          "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
          "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957" },
        // section 6.1
        { "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
          "de984d9bffbc3688e13f943d2feb4fe154474fb68a278d97b211313d53a00ac5", sharedSecret.c_str() },
        { "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
          "85246a0b99c34da2b6b585877100b65115e365d9c514649fc1ad2a7dc19a9c0b", sharedSecret.c_str() },
    };

    for (const auto& c : cases)
    {
        unsigned char out[32];
        // The return value matters as well as the output: libsodium reports failure when the
        // result is all zeros, as it is for a peer point of low order.
        ASSERT_EQ (crypto_scalarmult (out, fromHex (c.scalar).data(), fromHex (c.point).data()), 0);
        EXPECT_EQ (toHex (out, 32), c.expected);
    }

    // Multiplying by the base point turns a private key into its public key, which ties the
    // constants at the top together.
    unsigned char pub[32];
    crypto_scalarmult_base (pub, alicePrivate.data());
    EXPECT_EQ (toHex (pub, 32), toHex (alicePublic.data(), 32));
    crypto_scalarmult_base (pub, bobPrivate.data());
    EXPECT_EQ (toHex (pub, 32), toHex (bobPublic.data(), 32));
}

TEST (CryptoVectors, Blake2b512OfAbcMatchesRfc7693)
{
    ASSERT_TRUE (initialiseCrypto());
    unsigned char out[64];
    // The output length is an input to BLAKE2b itself, so a 32-byte digest is not the first half
    // of this one. The null key with length 0 selects plain hashing.
    crypto_generichash (out, sizeof (out), reinterpret_cast<const unsigned char*> ("abc"), 3, nullptr, 0);
    EXPECT_EQ (toHex (out, 64), "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                                "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

TEST (CryptoVectors, XChaCha20Poly1305MatchesDraftA31)
{
    ASSERT_TRUE (initialiseCrypto());
    const std::string plain = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
                              "the future, sunscreen would be it.";
    const auto key = fromHex ("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const auto nonce = fromHex ("404142434445464748494a4b4c4d4e4f5051525354555657");
    const auto aad = fromHex ("50515253c0c1c2c3c4c5c6c7");
    // 114 bytes of ciphertext, as long as the text, followed by the 16-byte tag on the last line.
    const std::string expected = "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
                                 "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
                                 "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
                                 "21f9664c97637da9768812f615c68b13b52e"
                                 "c0875924c1c7987947deafd8780acf49";

    // The combined form appends the tag to the ciphertext, so the buffer takes 114 + 16 = 130
    // bytes; a shorter one would be overrun.
    std::vector<unsigned char> sealed (plain.size() + 16);
    crypto_aead_xchacha20poly1305_ietf_encrypt (sealed.data(), nullptr,
                                                reinterpret_cast<const unsigned char*> (plain.data()), plain.size(),
                                                aad.data(), aad.size(), nullptr, nonce.data(), key.data());
    EXPECT_EQ (toHex (sealed.data(), sealed.size()), expected);

    std::vector<unsigned char> opened (plain.size());
    // Returns 0 only if the tag matches the ciphertext, the additional data, the nonce and the
    // key, so the text is compared only after this succeeds.
    ASSERT_EQ (crypto_aead_xchacha20poly1305_ietf_decrypt (opened.data(), nullptr, nullptr, sealed.data(),
                                                           sealed.size(), aad.data(), aad.size(), nonce.data(),
                                                           key.data()),
               0);
    EXPECT_EQ (std::string (opened.begin(), opened.end()), plain);
}

TEST (KeyExchange, DerivesThePublishedKeysOnBothEnds)
{
    struct End
    {
        bool isHost;
        std::vector<unsigned char> secret, ownPublic, peerPublic;
        std::string sendKey, receiveKey;
    };
    // One exchange seen from each side: own and peer keys change places, and so do the send and
    // receive keys.
    const End ends[] = {
        { true, alicePrivate, alicePublic, bobPublic, hostToMusicianKey, musicianToHostKey },
        { false, bobPrivate, bobPublic, alicePublic, musicianToHostKey, hostToMusicianKey },
    };

    for (const auto& end : ends)
    {
        SCOPED_TRACE (end.isHost ? "host" : "musician");
        // The stream starts with the peer's 32 bytes to read. What the exchange writes is appended
        // to the same buffer.
        MemoryByteStream stream (end.peerPublic.data(), end.peerPublic.size());
        SecureSession session;
        // A leftover count from earlier use, so the zero expected below shows that the exchange
        // resets it.
        session.sendCounter = 7;

        // Both ends must hash the host's public key before the musician's. The musician therefore
        // puts the peer's key first; taking its own first would give keys that do not match the
        // host's.
        ASSERT_TRUE (performKeyExchange (stream, end.isHost, session, fixedSecret (end.secret)));

        // The own public key went out first and is the only thing written.
        ASSERT_EQ (stream.bytes.size(), 64u);
        // The first 32 bytes are the peer's key that was there from the start, so the written key
        // begins at 32.
        EXPECT_EQ (toHex (stream.bytes.data() + 32, 32), toHex (end.ownPublic.data(), 32));
        EXPECT_EQ (toHex (session.sendKey, 32), end.sendKey);
        EXPECT_EQ (toHex (session.receiveKey, 32), end.receiveKey);
        EXPECT_EQ (session.sendCounter, 0u);
        EXPECT_EQ (session.receiveCounter, 0u);
        EXPECT_TRUE (session.established);
    }
}

TEST (KeyExchange, FailuresLeaveTheSessionNotEstablished)
{
    // With these points the shared secret comes out as all zeros whatever the private key is, so
    // anyone could compute the session keys. The exchange has to refuse them.
    const std::vector<unsigned char> lowOrderKeys[] = {
        std::vector<unsigned char> (32, 0), // the identity
        fromHex ("0100000000000000000000000000000000000000000000000000000000000000"),
        fromHex ("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"), // order 8
    };

    for (const auto& peerKey : lowOrderKeys)
    {
        MemoryByteStream stream (peerKey.data(), peerKey.size());
        SecureSession session;
        EXPECT_FALSE (performKeyExchange (stream, true, session, fixedSecret (alicePrivate)));
        EXPECT_FALSE (session.established);
    }

    {
        SCOPED_TRACE ("failing random source: nothing is sent");
        MemoryByteStream stream (bobPublic.data(), bobPublic.size());
        SecureSession session;
        EXPECT_FALSE (performKeyExchange (stream, true, session, [] (void*, size_t) { return false; }));
        // Still just the peer's 32 bytes: the secret is drawn before anything is written.
        EXPECT_EQ (stream.bytes.size(), 32u);
        EXPECT_FALSE (session.established);
    }

    {
        SCOPED_TRACE ("peer closes after 31 bytes");
        MemoryByteStream stream (bobPublic.data(), 31);
        // Written bytes normally land behind the peer's in the same buffer, where the own key
        // would supply the missing 32nd byte and the short read would go unnoticed.
        stream.separateWrites = true;
        SecureSession session;
        EXPECT_FALSE (performKeyExchange (stream, true, session, fixedSecret (alicePrivate)));
        EXPECT_FALSE (session.established);
    }

    {
        SCOPED_TRACE ("own key cannot be written");
        MemoryByteStream stream (bobPublic.data(), bobPublic.size());
        stream.failWrites = true;
        SecureSession session;
        EXPECT_FALSE (performKeyExchange (stream, true, session, fixedSecret (alicePrivate)));
        // The own key goes out first, and a failed write ends the exchange before any of the
        // peer's key is read.
        EXPECT_EQ (stream.readPosition, 0u);
        EXPECT_FALSE (session.established);
    }
}
