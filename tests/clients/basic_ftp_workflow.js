// One step of the client matrix with the Node package basic-ftp, as its users call it.
// Usage: node basic_ftp_workflow.js JSON, where JSON holds port, security ("none",
// "explicit", "implicit"), step ("list", "downloadToDir", "removeDir", "lastMod",
// "uploadFromDir"), remote and local paths. Prints one JSON line with the step's result;
// exits 1 with the error on standard error when the step fails.
const ftp = require("basic-ftp");

async function main() {
  const args = JSON.parse(process.argv[2]);
  const client = new ftp.Client(20000);
  try {
    await client.access({
      host: "127.0.0.1",
      port: args.port,
      user: "ann",
      password: "secret",
      secure: args.security === "none" ? false : args.security === "implicit" ? "implicit" : true,
      secureOptions: { rejectUnauthorized: false },
    });
    let result = null;
    switch (args.step) {
      case "list":
        result = (await client.list(args.remote)).map((f) => ({
          name: f.name, size: f.size, isDirectory: f.isDirectory,
        }));
        break;
      case "downloadToDir":
        await client.downloadToDir(args.local, args.remote);
        break;
      case "uploadFromDir":
        await client.uploadFromDir(args.local, args.remote);
        break;
      case "removeDir":
        await client.removeDir(args.remote);
        break;
      case "lastMod":
        result = (await client.lastMod(args.remote)).getTime() / 1000;
        break;
      default:
        throw new Error("unknown step " + args.step);
    }
    console.log(JSON.stringify({ result }));
  } finally {
    client.close();
  }
}

main().catch((error) => {
  console.error(String(error && error.stack ? error.stack : error));
  process.exit(1);
});
