#pragma once
// xadesjs as a peer: installed from the npm registry once into the build
// tree's test cache, and a reader that verifies each signature file named
// and prints "true" or "false" a line.

#include <string>

#include "TempFolder.h"

namespace ovtest {

// XadesjsReaderScript: run with node in a folder where node_modules holds
// xadesjs; for signatures whose references lie inside the document.
inline const char* XadesjsReaderScript() {
  return R"(import * as xadesjs from 'xadesjs';
import * as xmldom from '@xmldom/xmldom';
import xpath from 'xpath';
import { webcrypto } from 'node:crypto';
import { readFileSync } from 'node:fs';
xadesjs.setNodeDependencies({ XMLSerializer: xmldom.XMLSerializer, DOMParser: xmldom.DOMParser,
  DOMImplementation: xmldom.DOMImplementation, xpath });
xadesjs.Application.setEngine('NodeJS', webcrypto);
for (const file of process.argv.slice(2)) {
  const doc = xadesjs.Parse(readFileSync(file, 'utf8'));
  const element = doc.getElementsByTagNameNS('http://www.w3.org/2000/09/xmldsig#', 'Signature')[0];
  const signed = new xadesjs.SignedXml(doc);
  signed.LoadXml(element);
  console.log(String(await signed.Verify()));
}
)";
}

// XadesjsInto links the cached node_modules into the folder and writes the
// reader there as read.mjs; false (with why) when node or npm is missing or
// the install fails.
inline bool XadesjsInto(const TempFolder& dir, std::string* pWhy) {
  if (RunQuiet("command -v node npm >/dev/null") != 0) {
    *pWhy = "node or npm is missing";
    return false;
  }
  const std::string cache = std::string(OV_LIB_DIR) + "/../testcache/xadesjs-reader";
  if (RunQuiet("test -d " + cache + "/node_modules/xadesjs") != 0 &&
      !dir.Run("mkdir -p " + cache + " && npm install --no-audit --no-fund --silent --prefix " + cache +
               " xadesjs@2 @xmldom/xmldom xpath >npm.log 2>&1")) {
    const std::vector<uint8_t> log = dir.Read("npm.log");
    *pWhy = "xadesjs could not be installed: " + std::string(log.begin(), log.end());
    return false;
  }
  const std::string script = XadesjsReaderScript();
  dir.Write("read.mjs", std::vector<uint8_t>(script.begin(), script.end()));
  if (!dir.Run("ln -sfn " + cache + "/node_modules node_modules")) {
    *pWhy = "node_modules cannot be linked";
    return false;
  }
  return true;
}

}  // namespace ovtest
