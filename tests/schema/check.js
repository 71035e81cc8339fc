// Checks Kubernetes objects against the API's schema as the npm package
// kubernetes-models has it (installed beside this file by
// scripts/install-deps.sh --test; nothing is fetched here): each object's
// own validation (types, required fields, enums), and every field known to
// its type, which that validation lets pass but an API server in strict
// field validation refuses (kubectl apply's default).
//
//   node tests/schema/check.js OBJECTS.json    # a JSON array of objects
// Prints one line per fault and exits 1 if there is any.
"use strict";
const fs = require("fs");
const path = require("path");

const models = path.dirname(require.resolve("kubernetes-models/package.json"));
const nodeModules = path.dirname(models);
const kinds = {
  "v1/PersistentVolumeClaim": "v1/PersistentVolumeClaim",
  "v1/Pod": "v1/Pod",
  "batch/v1/Job": "batch/v1/Job",
};

// The fields of the interface a type file declares, each with the file of
// its own type where that is an interface (null for plain values and maps).
const declared = new Map();
function fieldsOf(file) {
  if (declared.has(file)) return declared.get(file);
  const text = fs.readFileSync(file, "utf8");
  const imports = new Map();
  for (const m of text.matchAll(/^import \{ (\w+) \} from "([^"]+)";$/gm)) {
    const where = m[2].startsWith(".") ? path.resolve(path.dirname(file), m[2]) : path.join(nodeModules, m[2]);
    imports.set(m[1], where + ".d.ts");
  }
  const body = text.match(/^export interface \w+(?: extends ([\w, ]+))? \{\n([\s\S]*?)^\}/m);
  let fields = null;
  if (body) {
    fields = new Map();
    if (body[1] && body[1].includes("TypeMeta")) ["apiVersion", "kind"].forEach((k) => fields.set(k, null));
    for (const m of body[2].matchAll(/^ {4}"([^"]+)"\??: (.*)$/gm)) {
      const type = m[2].replace(/;$/, "");
      const element = type.match(/^(?:Array<)?(\w+)>?$/);
      fields.set(m[1], element && imports.has(element[1]) ? imports.get(element[1]) : null);
    }
  }
  declared.set(file, fields);
  return fields;
}

function unknownFields(value, file, where, faults) {
  const fields = fieldsOf(file);
  if (!fields || value === null || typeof value !== "object") return;
  if (Array.isArray(value)) {
    value.forEach((v, k) => unknownFields(v, file, `${where}[${k}]`, faults));
    return;
  }
  for (const [key, v] of Object.entries(value)) {
    if (!fields.has(key)) {
      faults.push(`${where}.${key}: unknown field`);
    } else if (fields.get(key)) {
      unknownFields(v, fields.get(key), `${where}.${key}`, faults);
    }
  }
}

const objects = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const faults = [];
for (const object of objects) {
  const name = `${object.kind}/${object.metadata && object.metadata.name}`;
  const kind = kinds[`${object.apiVersion}/${object.kind}`];
  if (!kind) {
    faults.push(`${name}: no schema here for ${object.apiVersion} ${object.kind}`);
    continue;
  }
  const Model = require(`kubernetes-models/${kind}`)[object.kind];
  try {
    new Model(object).validate();
  } catch (e) {
    faults.push(`${name}: ${e.message}`);
  }
  unknownFields(object, path.join(models, kind + ".d.ts"), name, faults);
}
for (const f of faults) console.log(f);
process.exit(faults.length ? 1 : 0);
