// OpenAI-compatible services: the settings file, the client against loopback servers that answer
// as OpenAI, whisper-server, LocalAI and Ollama do, the prompt's budget, the silence rule, the
// on-device fallback, the keys (in a real Secret Service) and `mirvo --check-service`.
#include "common/JSONDecoding.h"
#include "common/Log.h"
#include "core/CloudTranscriber.h"
#include "core/HybridTranscriber.h"
#include "core/ServiceClient.h"
#include "core/ServiceConfig.h"
#include "core/ServiceKeys.h"
#include "core/UserFile.h"
#include "core/WAVEncoder.h"
#include "doubles/FakeComponents.h"
#include "platform/linux/desktop/KeychainSecretStore.h"
#include "platform/linux/desktop/NetworkHTTPSession.h"
#include "support/Await.h"
#include "support/LogCapture.h"
#include "support/LoopbackHTTPServer.h"
#include "support/MirvoProcess.h"
#include "support/Subprocess.h"
#include "support/Utilities.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

using Server = LoopbackHTTPServer;
using Answers = QList<Server::Response>;
const QByteArray wav = WAVEncoder::encode(std::vector<int16_t>{1, -2, 3, -4}, 16000, 1);

ServiceEndpoint endpoint(const QString& url, const QString& section = "transcription") {
    const QByteArray json =
        QString(R"({"%1": {"url": "%2", "model": "whisper-x"}})").arg(section, url).toUtf8();
    const ServiceConfig config = ServiceConfig::decode(json);
    return section == "polish" ? *config.polish : *config.transcription;
}

ServiceClient::KeySource fixedKey(const QString& key) {
    return [key]() -> QCoro::Task<QString> { co_return key; };
}

QCoro::Task<QString> answered(QString text) {
    co_return text;
}

// 0.2 s of a tone loud enough for speech, or of silence.
AudioBufferPtr sound(bool loud) {
    auto b = AudioBuffer::make(makeSpeechFormat(), 3200);
    b->setFrameLength(3200);
    for (int i = 0; i < 3200; ++i)
        b->int16Channel(0)[i] = loud ? int16_t(8000 * std::sin(i * 0.17)) : int16_t(i % 3 - 1);
    return b;
}

// A service file with a clean-up, a ceiling and a transcription service in German.
const QByteArray fullServiceFile =
    "{\"polish\": {\"url\": \"https://x.example/v1\", \"model\": \"p\"}, \"fallbackSeconds\": 9, "
    "\"transcription\": {\"url\": \"https://old.example/v1\", \"model\": \"old\", "
    "\"language\": \"de\"}}";

} // namespace

Q_DECLARE_METATYPE(Answers)

class ServiceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setLogDictatedWords(true); }

    void settingsNameTheEndpoint_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("result"); // the transcription endpoint and key rule, or why not
        const auto t = [](const char* url, const char* extra = "") {
            return QString(R"({"transcription": {"url": "%1", "model": "m"}%2})")
                .arg(url, extra)
                .toUtf8();
        };
        addRow("base", t("https://api.groq.com/openai/v1/"),
               "https://api.groq.com/openai/v1/audio/transcriptions key");
        addRow("endpoint", t("https://api.openai.com/v1/audio/transcriptions"),
               "https://api.openai.com/v1/audio/transcriptions key");
        addRow("whisper-server", t("http://localhost:8080/inference"),
               "http://localhost:8080/inference key");
        addRow("lan without opt-in", t("http://192.168.1.20:8080/inference"),
               "is plain http to another computer");
        addRow("lan with opt-in",
               t("http://192.168.1.20:8080/inference", R"(, "plainHTTPOnPrivateNetwork": true)"),
               "http://192.168.1.20:8080/inference no key");
        addRow("internet with opt-in",
               t("http://api.example.com/v1", R"(, "plainHTTPOnPrivateNetwork": true)"),
               "is plain http to another computer");
        addRow("password in url", t("https://user:sk-1@api.example.com/v1"),
               "holds a user name or password");
        addRow("ceiling out of range",
               t("https://api.example.com/v1", R"(, "fallbackSeconds": 0.5)"),
               "must be between 1 and 120");
        addRow("no model", QByteArray("{\"polish\": {\"url\": \"https:/\x2fx.example/v1\"}}"),
               "key \"polish.model\" not found");
    }
    void settingsNameTheEndpoint() {
        QFETCH(QByteArray, json);
        QFETCH(QString, result);
        QString got;
        try {
            const ServiceConfig config = ServiceConfig::decode(json);
            got = config.transcription->url.toString() +
                  (config.transcription->keyAllowed ? " key" : " no key");
            QCOMPARE(config.transcription->language, QStringLiteral("en"));
        } catch (const DecodingError& e) {
            got = e.message();
            QVERIFY(!got.contains("sk-1"));
        }
        QVERIFY2(got.contains(result), qPrintable(got));
    }

    // The Settings window names the transcription service in the file, keeping what else it
    // holds; a file it cannot read, or a service it would refuse, leaves the file as it is.
    void theServiceIsStoredKeepingTheRest_data() {
        QTest::addColumn<QByteArray>("before"); // empty: no file
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("result"); // what the file then names, or the problem
        addRow("a new file", QByteArray(), "https://api.groq.com/openai/v1",
               "m via api.groq.com de=0 polish=0 9=0");
        addRow("the rest kept", fullServiceFile, "https://api.groq.com/openai/v1",
               "m via api.groq.com de=1 polish=1 9=1");
        addRow("the service taken out", fullServiceFile, "", "none polish=1 9=1");
        addRow("a broken file", QByteArray("{\"polish\": "), "https://a.example/v1",
               "was left as it is");
        addRow("plain http to another computer", fullServiceFile, "http://api.example.com/v1",
               "is plain http to another computer");
    }
    void theServiceIsStoredKeepingTheRest() {
        QFETCH(QByteArray, before);
        QFETCH(QString, url);
        QFETCH(QString, result);
        QTemporaryDir dir;
        const QString path = dir.filePath("Mirvo/services.json");
        QDir().mkpath(dir.filePath("Mirvo"));
        QVERIFY(before.isEmpty() || writeFile(path, before));
        const QString problem = ServiceConfig::storeTranscription(path, url, " m ");
        const QByteArray after = readFile(path);
        if (!problem.isEmpty()) {
            QVERIFY2(problem.contains(result), qPrintable(problem));
            QCOMPARE(after, before);
            return;
        }
        QVERIFY(!othersMayRead(path));
        const ServiceConfig config = ServiceConfig::decode(after);
        const QString got =
            (config.transcription ? config.transcription->displayName() + " de=" +
                                        QString::number(config.transcription->language == "de")
                                  : QString("none")) +
            " polish=" + QString::number(config.polish.has_value()) +
            " 9=" + QString::number(config.fallbackSeconds == 9);
        QCOMPARE(got, result);
    }

    void exchangesAsTheServersExpect_data() {
        QTest::addColumn<QString>("url"); // below the server
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("chat");
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<QString>("result"); // the last call's text, or "error: …" within it
        QTest::addColumn<int>("requests");
        // Fragments of the last request; "!" for one that must not be there.
        QTest::addColumn<QStringList>("sent");
        const QByteArray chatAnswer = R"({"choices":[{"message":{"content":"Clean."}}]})";
        addRow("openai transcription", "/v1", "sk-test-42", false,
               Answers{{200, R"({"text":"hi there"})"}}, "hi there", 1,
               QStringList{"POST /v1/audio/transcriptions", "Authorization: Bearer sk-test-42",
                           "name=\"file\"; filename=\"audio.wav\"\r\nContent-Type: audio/wav",
                           "name=\"model\"\r\n\r\nwhisper-x\r\n", "name=\"language\"\r\n\r\nen\r\n",
                           "name=\"prompt\"\r\n\r\nKubernetes. earlier words\r\n",
                           "name=\"response_format\"\r\n\r\njson\r\n"});
        addRow("whisper-server, json as text/html, no key", "/inference", "", false,
               Answers{{200, R"({"text":" hi"})", Server::Response::Behaviour::answer,
                        "text/html; charset=utf-8"}},
               " hi", 1, QStringList{"POST /inference", "!Authorization"});
        addRow("openai error, the key masked", "/v1", "sk-test-42", false,
               Answers{{401, R"({"error":{"message":"Incorrect API key provided: sk-test-42",)"
                             R"("type":"invalid_request_error","code":"invalid_api_key"}})"}},
               "error: transcribe[whisper-x]: HTTP 401: Incorrect API key provided: (the key)", 1,
               QStringList{});
        addRow("whisper-server error", "/inference", "", false,
               Answers{{400, R"({"error":"failed to read WAV"})"}},
               "error: HTTP 400: failed to read WAV", 1, QStringList{});
        addRow("localai 5xx, retried once", "/v1", "", false,
               Answers{{500, R"({"error":{"code":500,"message":"backend down"}})"},
                       {503, R"({"error":{"code":503,"message":"backend down"}})"}},
               "error: HTTP 503: backend down", 2, QStringList{});
        addRow("429, then the retry-after", "/v1", "k", false,
               Answers{Server::Response{429, "{}"}.with("retry-after", "0.2"),
                       {200, R"({"text":"ok"})"}},
               "ok", 2, QStringList{"Authorization: Bearer k"});
        addRow("429 asking too long a wait", "/v1", "k", false,
               Answers{Server::Response{429, "{}"}.with("retry-after", "3600")}, "error: HTTP 429",
               1, QStringList{});
        addRow("redirect refused", "/v1", "k", false,
               Answers{Server::Response{307, "", Server::Response::Behaviour::answer, "text/plain"}
                           .with("Location", "https://elsewhere.example/v1")},
               "error: HTTP 307: redirected to https://elsewhere.example/v1", 1, QStringList{});
        addRow("ollama chat", "/v1", "", true, Answers{{200, chatAnswer}}, "Clean.", 1,
               QStringList{"POST /v1/chat/completions", "\"stream\":false", "\"temperature\":0.2",
                           "\"model\":\"whisper-x\""});
        addRow("chat content null", "/v1", "k", true,
               Answers{{200, R"({"choices":[{"message":{"content":null}}]})"}}, "", 1,
               QStringList{});
        // A second call after the refusal goes without the field at once.
        addRow("reasoning model refuses temperature", "/v1", "k", true,
               Answers{{400,
                        "{\"error\":{\"message\":\"Unsupported parameter: \u2018temperature\u2019 "
                        "is not supported with this model.\",\"param\":\"temperature\"}}"},
                       {200, chatAnswer},
                       {200, chatAnswer}},
               "Clean.", 3, QStringList{"!temperature", "\"stream\":false"});
    }
    void exchangesAsTheServersExpect() {
        QFETCH(QString, url);
        QFETCH(QString, key);
        QFETCH(bool, chat);
        QFETCH(Answers, answers);
        QFETCH(QString, result);
        QFETCH(int, requests);
        QFETCH(QStringList, sent);
        Server server;
        for (const Server::Response& answer : answers)
            server.enqueue(answer);
        ServiceClient client(endpoint(server.baseURL() + url, chat ? "polish" : "transcription"),
                             fixedKey(key), std::make_shared<NetworkHTTPSession>());
        const auto call = [&] {
            return chat ? await(client.polish("raw words", "Be brief."))
                        : await(client.transcribe(wav, "Kubernetes. earlier words"));
        };
        Outcome<QString> outcome = call();
        if (chat && requests == 3)
            outcome = call();
        if (result.startsWith("error: ")) {
            QVERIFY2(outcome.errorText().contains(result.mid(7)), qPrintable(outcome.errorText()));
            QVERIFY(key.isEmpty() || !outcome.errorText().contains(key));
        } else {
            QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
            QCOMPARE(*outcome.value, result);
        }
        QCOMPARE(server.requests().size(), requests);
        const QString last = QString::fromUtf8(server.requests().last());
        for (const QString& fragment : sent)
            QVERIFY2(fragment.startsWith('!') ? !last.contains(fragment.mid(1))
                                              : last.contains(fragment),
                     qPrintable(fragment));
    }

    void promptKeepsWholeEntriesWithinTheBudget() {
        QStringList vocabulary;
        for (int i = 0; i < 50; ++i)
            vocabulary.append(QStringLiteral("Kowalczykiewicz%1 Brzęczyszczykiewicz").arg(i));
        const QString prompt = transcriptionPrompt(vocabulary, "and so we shipped it");
        QVERIFY(estimatedTokens(prompt) <= 224);
        QVERIFY(prompt.startsWith(vocabulary[0] + ", " + vocabulary[1] + ", "));
        const QStringList kept = prompt.section('.', 0, 0).split(", ");
        QVERIFY(kept.size() > 1 && kept.size() < 50);
        for (const QString& entry : kept)
            QVERIFY(vocabulary.contains(entry));
        // With room, the last transcript's end follows the vocabulary.
        QCOMPARE(transcriptionPrompt({"Kubernetes", "Anna Kowalski"}, "we met  on friday"),
                 QStringLiteral("Kubernetes, Anna Kowalski. we met on friday"));
        QCOMPARE(transcriptionPrompt({}, "one two three four", 5),
                 QStringLiteral("two three four"));
    }

    void silenceIsNeverUploaded_data() {
        QTest::addColumn<bool>("loud");
        QTest::addColumn<QString>("heard"); // by the device
        QTest::addColumn<int>("uploads");
        QTest::addColumn<QString>("result");
        addRow("silence, no words", false, "", 0, "");
        addRow("silence, words heard", false, "quiet words", 1, "Service words.");
        addRow("sound, no words", true, "", 1, "Service words.");
    }
    void silenceIsNeverUploaded() {
        QFETCH(bool, loud);
        QFETCH(QString, heard);
        QFETCH(int, uploads);
        QFETCH(QString, result);
        auto log = std::make_shared<CallLog>();
        auto local = std::make_shared<FakeTranscriber>(log, "local");
        int sent = 0;
        auto cloud = std::make_shared<CloudTranscriber>(
            std::vector<CloudTranscriber::Target>{{"m", [&sent](QByteArray) {
                                                       ++sent;
                                                       return answered("service words.");
                                                   }}});
        HybridTranscriber hybrid(local, cloud, 5, [](const QString& text) {
            return text.left(1).toUpper() + text.mid(1);
        });
        hybrid.start();
        for (int i = 0; i < 5; ++i)
            hybrid.append(sound(loud && i == 2));
        local->finishWith(heard);
        QCOMPARE(*await(hybrid.finish()).value, result.isEmpty() ? heard : result);
        QCOMPARE(sent, uploads);
    }

    void theDeviceTextStandsInAtTheCeiling_data() {
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<QString>("notice");
        addRow("no answer", true, "the speech service did not answer in time");
        addRow("connection refused", false, CloudTranscriber::failedMessage);
    }
    void theDeviceTextStandsInAtTheCeiling() {
        QFETCH(bool, serverUp);
        QFETCH(QString, notice);
        Server server;
        server.enqueue({200, "", Server::Response::Behaviour::stall});
        QString url = server.baseURL() + "/v1";
        if (!serverUp) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QStringLiteral("http://127.0.0.1:%1/v1").arg(closed.serverPort());
        }
        auto client = std::make_shared<ServiceClient>(endpoint(url), fixedKey(""),
                                                      std::make_shared<NetworkHTTPSession>());
        auto local = std::make_shared<FakeTranscriber>(std::make_shared<CallLog>(), "local");
        auto cloud = std::make_shared<CloudTranscriber>(std::vector<CloudTranscriber::Target>{
            {"m", [client](QByteArray wav) { return client->transcribe(wav, {}); }}});
        HybridTranscriber hybrid(local, cloud, 0.4);
        hybrid.start();
        for (int i = 0; i < 5; ++i)
            hybrid.append(sound(true));
        local->finishWith("device words");
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(*await(hybrid.finish()).value, QStringLiteral("device words"));
        QVERIFY(clock.elapsed() < 2000);
        QVERIFY2(hybrid.shortfall().endsWith(notice), qPrintable(hybrid.shortfall()));
    }

    // Through the command line, as a user stores a key: a process that joins a session bus ends
    // when that bus goes, so this one never joins the test's.
    void keysLiveInTheSecretService() {
        QTemporaryDir dir;
        const QString address = "unix:path=" + dir.path() + "/bus";
        Subprocess bus, keyring;
        QVERIFY(bus.start("dbus-daemon", {"--session", "--nofork", "--address=" + address}));
        QTRY_VERIFY(QFile::exists(dir.path() + "/bus"));
        const QStringList environment = {
            "DBUS_SESSION_BUS_ADDRESS=" + address, "HOME=" + dir.path(),
            "XDG_DATA_HOME=" + dir.path() + "/data", "XDG_RUNTIME_DIR=" + dir.path()};
        QVERIFY(writeFile(dir.path() + "/password", "pw"));
        QVERIFY(keyring.start("gnome-keyring-daemon",
                              {"--unlock", "--components=secrets", "--foreground"}, environment,
                              dir.path() + "/password"));
        Server server;
        server.route("/inference", {200, R"({"text":"hello"})"});
        writeServices(dir.path(), server.baseURL() + "/inference");
        QVERIFY(writeFile(dir.path() + "/key", "sk-keyring-9\n"));
        QString printed;
        // The keyring answers once the daemon has taken its name on the bus.
        QTRY_VERIFY_WITH_TIMEOUT(run(dir.path(), {"--set-key", "transcription"}, environment,
                                     &printed, dir.path() + "/key") == 0,
                                 10000);
        QVERIFY2(printed.contains("The transcription key is in your keyring."),
                 qPrintable(printed));
        QVERIFY(!QFile::exists(dir.path() + "/config/Mirvo/transcription.key"));
        QCOMPARE(run(dir.path(), {"--check-service"}, environment, &printed), 0);
        QVERIFY(!printed.contains("sk-keyring-9"));
        QCOMPARE(Server::header(server.requests().last(), "authorization"),
                 QByteArray("Bearer sk-keyring-9"));
        QCOMPARE(run(dir.path(), {"--set-key", "transcription", "--remove"}, environment), 0);
        QCOMPARE(run(dir.path(), {"--check-service"}, environment), 0);
        QCOMPARE(Server::header(server.requests().last(), "authorization"), QByteArray());
        keyring.stop();
        bus.stop();
    }

    void keysFallBackToAFileOnlyTheUserReads() {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/Mirvo";
        ServiceKeys keys(nullptr, folder);
        QVERIFY(!await(keys.store("transcription", "two\nlines")).value->ok);
        const auto stored = *await(keys.store("transcription", "sk-file-3")).value;
        QVERIFY2(stored.ok && stored.message.contains(keys.keyFilePath("transcription")),
                 qPrintable(stored.message));
        QFile file(keys.keyFilePath("transcription"));
        QVERIFY(!(file.permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)));
        // A clean-up on the same service shares the key.
        QCOMPARE(*await(ServiceKeys(nullptr, folder).key("polish", "transcription")).value,
                 QStringLiteral("sk-file-3"));
        file.setPermissions(file.permissions() | QFile::ReadOther);
        LogCapture logs;
        QCOMPARE(*await(ServiceKeys(nullptr, folder).key("transcription")).value, QString());
        QVERIFY(logs.lines().join("\n").contains("other users can read it"));
        QVERIFY(await(keys.forget("transcription")).value->ok && !file.exists());
    }

    void checkServiceSaysWhatToDo_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        addRow("answers", "/inference", Answers{{200, R"({"text":"hello world"})"}}, 0,
               "answered in");
        addRow("wrong key", "/v1", Answers{{401, R"({"error":"bad key"})"}}, 1,
               "refused the key: store the right one with mirvo --set-key transcription");
        addRow("wrong path", "/", Answers{{404, "Not Found"}}, 1,
               "for whisper-server the path is /inference");
    }
    void checkServiceSaysWhatToDo() {
        QFETCH(QString, url);
        QFETCH(Answers, answers);
        QFETCH(int, status);
        QFETCH(QString, says);
        Server server;
        for (const Server::Response& answer : answers)
            server.enqueue(answer);
        QTemporaryDir dir;
        writeServices(dir.path(), server.baseURL() + url);
        QString printed;
        QCOMPARE(run(dir.path(), {"--check-service"},
                     {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.path() + "/none"}, &printed),
                 status);
        QVERIFY2(printed.contains(says), qPrintable(printed));
        QCOMPARE(server.requests().size(), 1);
    }

private:
    static void writeServices(const QString& dir, const QString& url) {
        QVERIFY(QDir().mkpath(dir + "/config/Mirvo"));
        QVERIFY(writeFile(
            dir + "/config/Mirvo/services.json",
            QString(R"({"transcription": {"url": "%1", "model": ""}})").arg(url).toUtf8()));
    }
    // `mirvo ARGUMENTS` to its end while this process goes on serving; its exit status.
    static int run(const QString& dir, const QStringList& arguments, const QStringList& environment,
                   QString* printed = nullptr, const QString& input = {}) {
        return MirvoProcess::commandStatus(
            dir, environment + QStringList{"XDG_CONFIG_HOME=" + dir + "/config"}, arguments,
            printed, input);
    }
};

QTEST_GUILESS_MAIN(ServiceTest)
#include "ServiceTest.moc"
