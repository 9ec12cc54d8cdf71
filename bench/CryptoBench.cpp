// Our SHA-512 and AES-256-CBC beside GnuTLS's in the same run, and the AES
// envelope per call. Ours run through the same code the envelope uses: the
// cipher core's update step over a CKM_AES_CBC context.
#include <benchmark/benchmark.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TolvanestUtil/AES.h"
#include "TolvanestUtil/Cipher.h"
#include "TolvanestUtil/Sha512.h"

namespace {

// The envelope overwrites a decrypted buffer with random bytes from the system
// library "advapi32.dll". Unless the caller chose a Windows folder, give the
// run one whose System32 is the build's system library folder, so the envelope
// is timed as the installed service runs it.
struct SystemFolderForTheRun {
    std::filesystem::path folder;
    SystemFolderForTheRun()
    {
        // A Windows folder the caller already chose is left as it is, and no temporary folder is
        // made.
        if (std::getenv("TOLVANEST_WINDIR"))
            return;
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/tolvanest-bench-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        // folder stays empty when no folder was made, and the destructor then removes nothing.
        folder = pattern;
        std::error_code error;
        // The error_code overload reports a failed link through error and does not throw.
        std::filesystem::create_directory_symlink(TOLVANEST_BENCH_SYSTEM32_DIR, folder / "System32", error);
        // The native path is turned into a Windows-shaped one on drive Z, so
        // /tmp/tolvanest-bench-ab12Cd becomes Z:\tmp\tolvanest-bench-ab12Cd.
        std::string windowsPath = "Z:" + folder.string();
        for (char& c : windowsPath)
            if (c == '/')
                c = '\\';
        // The object is a namespace-scope global, so this runs during static initialisation,
        // before any benchmark starts.
        setenv("TOLVANEST_WINDIR", windowsPath.c_str(), 1);
    }
    ~SystemFolderForTheRun()
    {
        std::error_code error;
        if (!folder.empty())
            std::filesystem::remove_all(folder, error);
    }
} systemFolderForTheRun;

// Both implementations and the envelope use this key, so the times cover the same work.
const uint8_t benchKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                              0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                              0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const uint8_t benchIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

std::vector<uint8_t> data(size_t length)
{
    std::vector<uint8_t> bytes(length);
    // The bytes follow a repeating pattern, so the input is never all zero: i=0 gives 7, i=1 gives
    // 138, and i=2 gives 269, which wraps to 13.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    return bytes;
}

// The sizes are 64, 1024 and 65536 bytes. All are multiples of the 16-byte AES block, so raw CBC
// needs no padding.
void sizes(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(1024)->Arg(64 * 1024); }

// ---- SHA-512 -------------------------------------------------------------------

void Sha512_Ours(benchmark::State& state)
{
    std::vector<uint8_t> input = data(state.range(0));
    uint8_t digest[64];
    for (auto _ : state) {
        // A fresh context on each iteration means every timing covers init, update and finish.
        Sha512Context context;
        sha512Init(&context);
        sha512Update(&context, input.data(), input.size());
        sha512Finish(&context, digest);
        benchmark::DoNotOptimize(digest);
    }
    // Setting the bytes processed makes the report show throughput and not only time per call.
    state.SetBytesProcessed(state.iterations() * input.size());
}
BENCHMARK(Sha512_Ours)->Apply(sizes);

void Sha512_Gnutls(benchmark::State& state)
{
    std::vector<uint8_t> input = data(state.range(0));
    uint8_t digest[64];
    for (auto _ : state) {
        gnutls_hash_fast(GNUTLS_DIG_SHA512, input.data(), input.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * input.size());
}
BENCHMARK(Sha512_Gnutls)->Apply(sizes);

// ---- AES-256-CBC, raw (no padding, key set up once) ------------------------------

CipherContext cbcContext(bool decrypt)
{
    CipherContext context{};
    context.mechanism = CKM_AES_CBC;
    context.blockSize = 16;
    // aesKeyExpand fills the schedule and returns its word count. Decryption then inverts that
    // schedule in place.
    context.scheduleWords = aesKeyExpand(benchKey, context.keySchedule);
    if (decrypt)
        aesInvertKeySchedule(context.keySchedule, context.scheduleWords);
    // The context is built once, outside the timed loop. Key setup is therefore not timed, and
    // each iteration reuses whatever chaining state the last one left.
    std::memcpy(context.chain, benchIv, 16);
    return context;
}

void AesCbc_Ours(benchmark::State& state, bool decrypt)
{
    std::vector<uint8_t> input = data(state.range(0)), output(input.size());
    CipherContext context = cbcContext(decrypt);
    for (auto _ : state) {
        size_t written = 0;
        // The second argument is the encrypt flag, so it is the negation of decrypt.
        cipherUpdate(&context, !decrypt, input.data(), input.size(), output.data(), output.size(), &written);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(state.iterations() * input.size());
}

void AesCbc_Gnutls(benchmark::State& state, bool decrypt)
{
    std::vector<uint8_t> input = data(state.range(0)), output(input.size());
    gnutls_cipher_hd_t handle;
    // gnutls_datum_t holds a non-const pointer, so the const qualifier is cast away.
    gnutls_datum_t key{const_cast<uint8_t*>(benchKey), 32};
    gnutls_datum_t iv{const_cast<uint8_t*>(benchIv), 16};
    // When init fails, the run is skipped before any handle exists that would need deinit.
    if (gnutls_cipher_init(&handle, GNUTLS_CIPHER_AES_256_CBC, &key, &iv) != 0) {
        state.SkipWithError("gnutls_cipher_init failed");
        return;
    }
    for (auto _ : state) {
        if (decrypt)
            gnutls_cipher_decrypt2(handle, input.data(), input.size(), output.data(), output.size());
        else
            gnutls_cipher_encrypt2(handle, input.data(), input.size(), output.data(), output.size());
        benchmark::DoNotOptimize(output.data());
    }
    gnutls_cipher_deinit(handle);
    state.SetBytesProcessed(state.iterations() * input.size());
}

// BENCHMARK_CAPTURE passes the bool as the extra argument and names the runs with the suffix
// Encrypt or Decrypt.
BENCHMARK_CAPTURE(AesCbc_Ours, Encrypt, false)->Apply(sizes);
BENCHMARK_CAPTURE(AesCbc_Gnutls, Encrypt, false)->Apply(sizes);
BENCHMARK_CAPTURE(AesCbc_Ours, Decrypt, true)->Apply(sizes);
BENCHMARK_CAPTURE(AesCbc_Gnutls, Decrypt, true)->Apply(sizes);

// ---- The envelope, one call each (key set-up, marker, padding, allocation) --------

void Envelope_Encrypt(benchmark::State& state)
{
    // The envelope takes its key and IV from the value store's globals, so they are set to the
    // bench key and IV.
    std::memcpy(valueStoreKey, benchKey, 32);
    std::memcpy(valueStoreIV, benchIv, 16);
    std::string text(state.range(0), 'v');
    for (auto _ : state) {
        int32_t length = 0;
        // Each call returns a new buffer, and it is freed on every iteration, so allocation is
        // part of the timing.
        uint8_t* cipher = aesCbcEncrypt(text.c_str(), &length);
        benchmark::DoNotOptimize(cipher);
        std::free(cipher);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(Envelope_Encrypt)->Arg(64)->Arg(1024);

void Envelope_Decrypt(benchmark::State& state)
{
    std::memcpy(valueStoreKey, benchKey, 32);
    std::memcpy(valueStoreIV, benchIv, 16);
    std::string text(state.range(0), 'v');
    int32_t length = 0;
    // The ciphertext is made once, before the loop, so only decryption is timed.
    uint8_t* cipher = aesCbcEncrypt(text.c_str(), &length);
    for (auto _ : state) {
        char* plain = aesCbcDecrypt(cipher, static_cast<size_t>(length), valueStoreKey, valueStoreIV);
        benchmark::DoNotOptimize(plain);
        std::free(plain);
    }
    std::free(cipher);
    // Throughput is counted in plaintext bytes, not ciphertext bytes.
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(Envelope_Decrypt)->Arg(64)->Arg(1024);

}  // namespace
