// Whether the module file carries an Authenticode signature, and the subject of its signer's
// certificate (crypt32, XP on). Only who signed it: whether this system trusts that signer is
// not checked. The file's own certificate table is checked first, bounded, so that crypt32 reads
// only a table that is whole and of the Authenticode kind.
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "probe.h"

enum { kHeaderBytes = 4096, kLongestSubject = 1024 };

typedef enum SignatureState { kNotSigned, kSigned, kUnreadable } SignatureState;

// The file's certificate table: kNotSigned where it has none, kUnreadable where it is not whole
// or not a PKCS #7 signature; kSigned for one that crypt32 may read.
static SignatureState ReadTable(const char* path, Text* words) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        TextErrorWords(words, GetLastError());
        return kUnreadable;
    }
    BYTE header[kHeaderBytes];
    DWORD read = 0;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    BOOL valid = ReadFile(file, header, sizeof header, &read, NULL);
    const LONG offset =
        read >= sizeof(IMAGE_DOS_HEADER) ? ((const IMAGE_DOS_HEADER*)header)->e_lfanew : -1;
    const IMAGE_NT_HEADERS32* headers =
        (const IMAGE_NT_HEADERS32*)(header + (offset > 0 ? offset : 0));
    valid = valid && high == 0 && size != INVALID_FILE_SIZE && offset > 0 &&
            (DWORD)offset + sizeof(IMAGE_NT_HEADERS64) <= read &&
            headers->Signature == IMAGE_NT_SIGNATURE;
    const IMAGE_DATA_DIRECTORY* table = NULL;
    if (valid && headers->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC &&
        headers->OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_SECURITY) {
        table = &headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY];
    } else if (valid && headers->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        const IMAGE_NT_HEADERS64* wide = (const IMAGE_NT_HEADERS64*)headers;
        table = wide->OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_SECURITY
                    ? &wide->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY]
                    : NULL;
    }
    WIN_CERTIFICATE first = {0};
    SignatureState state = valid ? kNotSigned : kUnreadable;
    if (table != NULL && table->Size != 0) {
        state = kUnreadable;
        // The table lies in the file and its first entry is a whole PKCS #7 signature.
        if (table->VirtualAddress <= size && table->Size <= size - table->VirtualAddress &&
            table->Size >= sizeof first &&
            SetFilePointer(file, (LONG)table->VirtualAddress, NULL, FILE_BEGIN) ==
                table->VirtualAddress &&
            ReadFile(file, &first, sizeof first, &read, NULL) && read == sizeof first &&
            first.wRevision == WIN_CERT_REVISION_2_0 &&
            first.wCertificateType == WIN_CERT_TYPE_PKCS_SIGNED_DATA &&
            first.dwLength > sizeof first && first.dwLength <= table->Size) {
            state = kSigned;
        }
    }
    CloseHandle(file);
    if (state == kUnreadable && words->length == 0) {
        TextPut(words, valid ? "its certificate table is not a whole Authenticode signature"
                             : "the file has no module headers to read");
    }
    return state;
}

// The signer's certificate subject, "CN=...": its length, 0 with `words` said where crypt32
// cannot read the signature.
static DWORD ReadSigner(const char* path, char* subject, Text* words) {
    WCHAR widePath[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, MAX_PATH) == 0) {
        TextPut(words, "its path cannot be given to the system's cryptography");
        return 0;
    }
    DWORD encoding = 0;
    DWORD content = 0;
    DWORD format = 0;
    DWORD size = 0;
    DWORD length = 0;
    HCERTSTORE store = NULL;
    HCRYPTMSG message = NULL;
    CMSG_SIGNER_INFO* signer = NULL;
    PCCERT_CONTEXT certificate = NULL;
    BOOL signerRead =
        CryptQueryObject(CERT_QUERY_OBJECT_FILE, widePath,
                         CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                         0, &encoding, &content, &format, &store, &message, NULL) &&
        CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, NULL, &size) &&
        (signer = (CMSG_SIGNER_INFO*)malloc(size)) != NULL &&
        CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, signer, &size);
    if (signerRead) {
        CERT_INFO wanted = {0};
        wanted.Issuer = signer->Issuer;
        wanted.SerialNumber = signer->SerialNumber;
        certificate =
            CertFindCertificateInStore(store, encoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, NULL);
        DWORD type = CERT_X500_NAME_STR;
        length = certificate != NULL ? CertGetNameStringA(certificate, CERT_NAME_RDN_TYPE, 0, &type,
                                                          subject, kLongestSubject)
                                     : 0;
        length = length > 1 ? length - 1 : 0;
    }
    if (length == 0) {
        TextFormat(words, "its signature cannot be read: %s (error 0x%08lX)",
                   !signerRead ? "no signed message" : "no signer's certificate",
                   (unsigned long)GetLastError());
    }
    if (certificate != NULL) {
        CertFreeCertificateContext(certificate);
    }
    free(signer);
    if (message != NULL) {
        CryptMsgClose(message);
    }
    if (store != NULL) {
        CertCloseStore(store, 0);
    }
    return length;
}

void TextSignature(Text* out, const char* module, BOOL json) {
    Text words = {0};
    char subject[kLongestSubject] = "";
    SignatureState state = ReadTable(module, &words);
    const DWORD length = state == kSigned ? ReadSigner(module, subject, &words) : 0;
    state = state == kSigned && length == 0 ? kUnreadable : state;
    if (json) {
        TextPut(out, state == kSigned      ? "{\"state\": \"signed\", \"signer\": "
                     : state == kNotSigned ? "{\"state\": \"not signed\", \"signer\": null"
                                           : "{\"state\": \"unreadable\", \"signer\": null, "
                                             "\"error\": ");
        if (state != kNotSigned) {
            TextJson(out, state == kSigned ? subject : words.bytes,
                     state == kSigned ? length : words.length);
        }
        TextPut(out, "}");
    } else if (state == kSigned) {
        TextPut(out, "Authenticode, signed by ");
        TextShown(out, subject, length);
        TextPut(out, " (whether this system trusts the signer is not checked)");
    } else {
        TextPut(out, state == kNotSigned ? "not signed" : "");
        TextAdd(out, words.bytes, words.length);
    }
    free(words.bytes);
}
