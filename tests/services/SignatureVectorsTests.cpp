// Request and hello signatures checked against vectors made by an independent implementation
// (tests/data/signature/make_vectors.py) with the test settings.
#include "platform/BuildSettings.h"
#include "services/ZMHttpURL.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::ordered_json;

// Loads the vectors afresh for each test, together with the settings they were made with.
class SignatureVectorsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Signatures depend on the settings, so these must be in place before anything is signed.
        BuildSettings::replaceSharedForTesting(BuildSettings::loadFrom({ORVALLE_TEST_SETTINGS}));
        // With exceptions switched off, broken JSON yields a value that is not an object, and the
        // check below reports it.
        vectors_ =
            json::parse(testing_support::readFile(ORVALLE_TEST_DATA_DIR "/signature/vectors.json"),
                        nullptr, false);
        ASSERT_TRUE(vectors_.is_object()) << "vectors.json missing or broken";
    }

    // 64 bytes make 88 base64 characters: 21 full groups of three bytes, then one byte that is
    // padded with "==". "+" and "/" must not occur because the alphabet is the URL-safe one.
    static void expectWellFormed(const std::string& signature) {
        EXPECT_EQ(signature.size(), 88u);
        EXPECT_EQ(signature.find('+'), std::string::npos);
        EXPECT_EQ(signature.find('/'), std::string::npos);
        EXPECT_EQ(signature.substr(86), "==");
    }

    json vectors_;
};

TEST_F(SignatureVectorsTest, RequestSignaturesMatchIndependentVectors) {
    const json& requests = vectors_["requests"];
    ASSERT_EQ(requests.size(), 4u);  // present, nil, non-ASCII, one iteration
    for (const json& vector : requests) {
        SCOPED_TRACE(vector["name"].get<std::string>());
        const json& params = vector["params"];
        int64_t timestamp = vector["timestamp"].get<int64_t>();
        // A JSON null is passed as a null pointer, which stands for no params at all.
        std::string signature =
            ZMHttpURL::signWithParams(params.is_null() ? nullptr : &params, timestamp);
        EXPECT_EQ(signature, vector["signature"].get<std::string>());
        expectWellFormed(signature);
    }
}

TEST_F(SignatureVectorsTest, OneIterationWhenTimestampIsAMultipleOfTheModulus) {
    // The tests pick vectors by position, so the order in vectors.json matters. The two assertions
    // below make sure this is the intended one.
    const json& vector = vectors_["requests"][3];
    int64_t timestamp = vector["timestamp"].get<int64_t>();
    // A remainder of 0 still means one iteration, not none: with a modulus of 10, a timestamp of
    // 20 would be such a case.
    ASSERT_EQ(timestamp % BuildSettings::shared().signatureModulus, 0);
    ASSERT_EQ(vector["iterations"].get<int>(), 1);
    EXPECT_EQ(ZMHttpURL::signWithParams(vector["params"], timestamp),
              vector["signature"].get<std::string>());
}

TEST_F(SignatureVectorsTest, HelloSignatureMatchesIndependentVector) {
    for (const json& vector : vectors_["hellos"]) {
        std::string signature = ZMHttpURL::signWithDeviceId(
            vector["deviceId"].get<std::string>(), vector["nonce"].get<std::string>(),
            vector["timestampMillis"].get<int64_t>());
        EXPECT_EQ(signature, vector["signature"].get<std::string>());
        expectWellFormed(signature);
    }
}

TEST_F(SignatureVectorsTest, NonDictionaryParamsSignLikeNil) {
    const json& nilVector = vectors_["requests"][1];
    int64_t timestamp = nilVector["timestamp"].get<int64_t>();
    ASSERT_TRUE(nilVector["params"].is_null());
    json list = json::array({1, 2});
    // A list is not a dictionary, so it is ignored and the result equals that of the nil vector
    // with the same timestamp.
    EXPECT_EQ(ZMHttpURL::signWithParams(list, timestamp),
              nilVector["signature"].get<std::string>());
}

}  // namespace
