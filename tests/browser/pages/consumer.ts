// A page's TypeScript that uses the client as installed from its folder: the type test
// compiles it strictly against the package's declarations. The lines marked as errors
// must stay errors: what is not the page's to touch is not in the types.
import {
  HelperClient, HelperError, VERSION, describeState, findHelper,
  type ClientState, type ClientStatus, type HelperEvent, type HelperErrorCode, type KillResult, type LostEvent,
  type ReportedErrorCode, type EventParams,
} from 'tovelwebhelper-client';

const version: string = VERSION;
const client = new HelperClient({
  appId: 'MARBLE-GAME',
  onEvent(event: HelperEvent) {
    if (event.state === 'GAMEISGONE') console.log('game over');
    // Each kind of event narrows by what it carries: no `!`, no cast.
    if (event.ambiguous) console.log(event.raw.split('\t'));
    else if (event.lost !== undefined) console.log(event.lost.toFixed(0), event.params[0]);
    else if (event.state !== null) console.log(event.eventName === 'StateChanged', event.params[0] === 'READY');
  },
  onError(error) {
    const code: ReportedErrorCode = error.code;
    console.log(code, error.cause);
  },
  // One shape per state: what a state carries is there once the state is known.
  onStatus: (status) => console.log(describeState(status), status.state === 'not-running' ? status.reason : ''),
  async onLost(count: number, marker: LostEvent) { console.log(`${count} events missed`, marker.params[0]); },
});
// Each type's listener gets its own detail, with no cast.
client.addEventListener('event', (e) => console.log(e.detail.eventName));
client.addEventListener('lost', { handleEvent: (e) => console.log(e.detail.toFixed(0)) }, { once: true });
client.addEventListener('error', (e) => console.log(e.detail.code, e.detail.message));
function logged(e: CustomEvent<unknown>) { console.log(e.type, e.detail); }
client.addEventListener('status', logged);
client.addEventListener('error', logged);
client.removeEventListener('status', logged);
client.addEventListener('some-other-type', (e: Event) => console.log(e.type));
client.addEventListener('status', (e) => {
  const s = e.detail;
  if (s.state === 'subscribed' || s.state === 'connected') console.log(s.port.toFixed(0), s.helperVersion);
  else if (s.state === 'blocked') console.log(s.blockedBy === 'mixed-content' ? 'another browser' : 'https');
  else if (s.state === 'wrong-app') console.log(s.appId);
});

export async function run(): Promise<string> {
  await client.start();
  const status = await client.whenSubscribed({ signal: AbortSignal.timeout(10000) });
  await client.whenConnected();
  for await (const event of client) {
    const params: string[] = event.params;
    if (event.lost !== undefined || params[0] === 'x') break;
  }
  for await (const event of client.events({ signal: AbortSignal.timeout(5000) })) console.log(event.gameId);
  client.searchNow();
  const ended: KillResult = await client.killGame({ signal: new AbortController().signal });
  const copy: ClientStatus = client.status;
  const code: HelperErrorCode = 'blocked';
  await client.stop();
  const found = await findHelper({ appId: 'MARBLE-GAME', ports: [4219] }).catch((e: unknown) => (e instanceof HelperError ? e.code : 'other'));
  return `${version} ${status.port} ${ended} ${typeof found === 'string' ? found : found.port} ${client.queue} ${client.appId} ${copy.state} ${code}`;
}

// @ts-expect-error the status is the client's to set
client.status = { state: 'stopped' };
// @ts-expect-error the client's inner workings are not in its types
client._stop.abort();
// @ts-expect-error nor its search loop
client.run();
// @ts-expect-error a state that does not exist
export const wrong: ClientState = 'connecting';
// @ts-expect-error appId is required
export const noAppId = new HelperClient({});
// @ts-expect-error a lost count is a number, not a status
client.addEventListener('lost', (e) => console.log(e.detail.state));
// @ts-expect-error only a connected status has a port
export const noPort = (s: ClientStatus) => s.port;
// @ts-expect-error "connected" is a state, never an error's code
export const notThrown: HelperErrorCode = 'connected';
// @ts-expect-error onError gets the client's reports only, never a call's failure
export const notReported: ReportedErrorCode = 'stopped';
// @ts-expect-error an event has eight parameters
export const ninth = (e: HelperEvent) => e.params[8];
// @ts-expect-error only an ambiguous event is sure to carry its raw text
export const raw = (e: HelperEvent): string => e.raw;
// @ts-expect-error only the marker carries a count
export const lost = (e: HelperEvent): number => e.lost;
// @ts-expect-error the search's inner findings are not the page's
export type Seen = import('tovelwebhelper-client').Seen;

// A game that declares its own event names: every other kind is told apart first, and
// what is left is one of them.
type GameName = 'Round' | 'ScoreChanged';
export const typed = new HelperClient<GameName>({
  appId: 'MARBLE-GAME',
  onEvent(event) {
    if (event.ambiguous || event.lost !== undefined || event.state !== null) return;
    const name: GameName = event.eventName;
    const params: EventParams = event.params;
    // @ts-expect-error not a name the page declared
    if (event.eventName === 'Other') console.log(name, params);
  },
});
typed.addEventListener('event', (e) => {
  const name: GameName | 'StateChanged' | 'EVENTSLOST' | string = e.detail.eventName;
  console.log(name);
});
export async function loop(): Promise<void> {
  for await (const event of typed) {
    if (!event.ambiguous && event.lost === undefined && event.state === null) {
      switch (event.eventName) {
        case 'Round': break;
        case 'ScoreChanged': break;
        default: { const never: never = event; console.log(never); }
      }
    }
  }
}
