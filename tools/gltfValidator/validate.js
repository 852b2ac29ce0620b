// Runs the glTF validator over files and folders (every .gltf and .glb inside, at any
// depth) and prints each file's errors. Exits 1 when any file has an error or cannot be
// read, 2 on wrong usage, and 0 otherwise; warnings and hints are reported, not failed.
//
//   node validate.js <file or folder>...
'use strict';

const fs = require('fs');
const path = require('path');
let validator;
try {
  validator = require('gltf-validator');
} catch (error) {
  console.error(`the glTF validator is not installed beside ${__filename} (scripts/deps.sh installs it): ${error.message}`);
  process.exit(1);
}

function modelFiles(target) {
  const stat = fs.statSync(target);
  if (!stat.isDirectory()) return [target];
  return fs.readdirSync(target).sort().flatMap((name) => {
    const full = path.join(target, name);
    if (fs.statSync(full).isDirectory()) return modelFiles(full);
    return /\.(gltf|glb)$/i.test(name) ? [full] : [];
  });
}

async function validate(file) {
  const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
    uri: path.basename(file),
    maxIssues: 0,
    writeTimestamp: false,
    externalResourceFunction: (uri) =>
      fs.promises.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri))).then((data) => new Uint8Array(data)),
  });
  const issues = report.issues;
  for (const message of issues.messages.filter((m) => m.severity === 0))
    console.log(`${file}: error ${message.code} at ${message.pointer || '/'}: ${message.message}`);
  console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ${issues.numInfos} infos`);
  return issues.numErrors === 0;
}

async function main(targets) {
  if (targets.length === 0) {
    console.error('usage: node validate.js <file or folder>...');
    return 2;
  }
  let files;
  try {
    files = targets.flatMap(modelFiles);
  } catch (error) {
    console.error(`cannot list the models: ${error.message}`);
    return 1;
  }
  if (files.length === 0) {
    console.error(`no .gltf or .glb file in ${targets.join(', ')}`);
    return 1;
  }
  let failed = 0;
  for (const file of files) {
    try {
      if (!(await validate(file))) ++failed;
    } catch (error) {
      console.log(`${file}: cannot be validated: ${error}`);
      ++failed;
    }
  }
  console.log(`validated ${files.length} files: ${failed} with errors`);
  return failed === 0 ? 0 : 1;
}

main(process.argv.slice(2)).then((status) => process.exit(status));
