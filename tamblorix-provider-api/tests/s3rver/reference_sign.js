#!/usr/bin/env node
// Reference presigned URLs made by the npm signer aws4, for the signer's differential test.
// Reads a JSON array of requests from the file named on the command line and prints one URL
// per request, its query rewritten into canonical order with the signature last, so that it can
// be compared as text with ours:
//   { method, origin, host, path (encoded), query: [[name, value]...],
//     headers: [[name, value]...], region, accessKey, secret, date, expires }
'use strict';

const fs = require('fs');
const querystring = require('querystring');
const aws4 = require('aws4');

function encode(text) {
  return encodeURIComponent(text).replace(/[!'()*]/g,
    (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}

function sign(input) {
  const query = input.query.map(([name, value]) => encode(name) + '=' + encode(value));
  query.push('X-Amz-Date=' + input.date, 'X-Amz-Expires=' + input.expires);
  const headers = { Host: input.host };
  for (const [name, value] of input.headers) headers[name] = value;
  const signed = aws4.sign({
    method: input.method,
    host: input.host,
    path: input.path + '?' + query.join('&'),
    headers,
    service: 's3',
    region: input.region,
    signQuery: true,
  }, { accessKeyId: input.accessKey, secretAccessKey: input.secret });

  const at = signed.path.indexOf('?');
  const params = querystring.parse(signed.path.slice(at + 1));
  const signature = params['X-Amz-Signature'];
  delete params['X-Amz-Signature'];
  const pieces = Object.keys(params).map((name) => [encode(name), encode(params[name])]);
  pieces.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : 1));
  return input.origin + signed.path.slice(0, at) + '?' +
    pieces.map(([name, value]) => name + '=' + value).join('&') +
    '&X-Amz-Signature=' + signature;
}

for (const input of JSON.parse(fs.readFileSync(process.argv[2], 'utf8'))) {
  console.log(sign(input));
}
