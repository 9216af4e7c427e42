// The page client's types, generated from the JSDoc of webhelper-client.js: edit
// the module, not this file.
/** This module's version; the same as in its package.json. */
export declare const VERSION = "3.0.0";
/** The helper's ports, in the order they are tried. */
export declare const HELPER_PORTS: readonly number[];
/**
 * Where the client stands. Exactly one at a time:
 * - `not-started`: made, `start()` not called yet: it sends nothing;
 * - `searching`: looking for the helper (first look, or after losing it: `reason` says why);
 * - `connected`: a helper with the expected app id answers on `port`;
 * - `subscribed`: the first poll of this connection came back, so the page's queue
 *   exists in the helper: every event the game sends from now on reaches the page;
 * - `not-running`: nothing answered on any port (`reason` says so when a port let the time limit pass);
 * - `blocked`: the browser itself stopped the requests (`blockedBy` says why);
 * - `permission-pending`: the browser waits for the user to allow local network access;
 * - `permission-denied`: the browser blocks this page from the local network;
 * - `origin-refused`: a helper answered but refuses this page's origin;
 * - `wrong-app`: a helper answered, but for another game (`appId` says which);
 * - `stopped`: `stop()` was called or the signal aborted.
 */
export type ClientState = 'not-started' | 'searching' | 'connected' | 'subscribed' | 'not-running' | 'blocked' | 'permission-pending' | 'permission-denied' | 'origin-refused' | 'wrong-app' | 'stopped';
/**
 * Why the browser stopped the requests:
 * - `mixed-content`: the page is https and this browser refuses http requests to the
 *   computer's own address from it;
 * - `insecure-context`: the page is not a secure context (plain http from another
 *   host), and this browser lets no such page reach the local network.
 */
export type BlockedBy = 'mixed-content' | 'insecure-context';
/**
 * A helper with the expected app id answers (`connected`), and the page's queue exists
 * in it (`subscribed`).
 */
export type ConnectedStatus = {
    state: 'connected' | 'subscribed';
    /** the helper's port */
    port: number;
    /** what the helper's handshake said */
    appId: string;
    /** what the helper's handshake said */
    helperVersion: string;
};
/** A helper answered, but with another app id: another game's helper holds the port. */
export type WrongAppStatus = {
    state: 'wrong-app';
    port: number;
    /** the app id it named */
    appId: string;
    helperVersion: string;
};
/** Made, not started yet: the client sends nothing until `start()`. */
export type NotStartedStatus = {
    state: 'not-started';
};
/** Looking for the helper. */
export type SearchingStatus = {
    state: 'searching';
    /** searching again: why the connection was lost */
    reason?: string;
};
/** Nothing answered on any of the helper's ports. */
export type NotRunningStatus = {
    state: 'not-running';
    /** set when a port let the time limit pass (a program that accepts and never answers): which, and what the others did */
    reason?: string;
};
/** The browser itself stopped the requests. */
export type BlockedStatus = {
    state: 'blocked';
    blockedBy: BlockedBy;
};
/** The browser's permission, or the helper, stands in the way. */
export type RefusedStatus = {
    state: 'permission-pending' | 'permission-denied' | 'origin-refused';
};
/** Stopped by `stop()` or by the client's signal. */
export type StoppedStatus = {
    state: 'stopped';
};
/** How a search that found no helper for this page ended. */
export type UnreachableStatus = NotRunningStatus | BlockedStatus | RefusedStatus | WrongAppStatus;
/** The client's status: one shape per state, told apart by `state`. */
export type ClientStatus = NotStartedStatus | SearchingStatus | ConnectedStatus | UnreachableStatus | StoppedStatus;
/**
 * The eight parameters of an event, the game's words in order: empty strings where it
 * sent fewer.
 */
export type EventParams = [param1: string, param2: string, param3: string, param4: string, param5: string, param6: string, param7: string, param8: string];
/**
 * An event of the game. `N` names the game's own events where the page declares them
 * (a declaration, not a check: the client hands over whatever the game sends).
 */
export type GameEvent<N extends string = string> = {
    gameId: string;
    eventName: N;
    params: EventParams;
    state: null;
    lost?: undefined;
    raw?: undefined;
    ambiguous?: undefined;
};
/** The helper's own event: the game is ready, or gone. */
export type StateEvent = {
    gameId: string;
    eventName: 'StateChanged';
    params: [state: 'READY' | 'GAMEISGONE', param2: string, param3: string, param4: string, param5: string, param6: string, param7: string, param8: string];
    state: 'READY' | 'GAMEISGONE';
    lost?: undefined;
    raw?: undefined;
    ambiguous?: undefined;
};
/**
 * The helper's "EVENTSLOST" marker: its queue for this page was full and it dropped
 * `lost` events (the first parameter, as a number).
 */
export type LostEvent = {
    gameId: string;
    eventName: 'EVENTSLOST';
    params: [count: string, param2: string, param3: string, param4: string, param5: string, param6: string, param7: string, param8: string];
    state: null;
    lost: number;
    raw?: undefined;
    ambiguous?: undefined;
};
/**
 * A reply whose fields cannot be told apart (a word of the game held a tab): `raw` is
 * the reply as it came, `params` are empty.
 */
export type AmbiguousEvent = {
    gameId: string;
    eventName: string;
    params: ['', '', '', '', '', '', '', ''];
    state: null;
    lost?: undefined;
    raw: string;
    ambiguous: true;
};
/**
 * One event, as the helper queued it: a game's event, the helper's state change, its
 * "events lost" marker, or a reply that could not be split.
 */
export type HelperEvent<N extends string = string> = GameEvent<N> | StateEvent | LostEvent | AmbiguousEvent;
/**
 * What `killGame()` resolves: the helper ended the game, no game runs, or whether the
 * request reached the helper cannot be told (try again).
 */
export type KillResult = 'ended' | 'no-game' | 'unknown';
/**
 * The codes of a call that could not reach a helper that accepts this page: the state
 * its search ended in.
 */
export type UnreachableCode = UnreachableStatus['state'];
/**
 * What a call of the client rejects with: no helper that accepts this page answers, or
 * `stopped` (the client is stopped, or stopped while the call waited).
 */
export type CallErrorCode = UnreachableCode | 'stopped';
/**
 * What onError and the "error" listeners get:
 * - `bad-reply`: a poll's reply that is not an event;
 * - `callback`: a callback or listener of the page threw or rejected (`cause`);
 * - `unexpected`: the browser failed in a way it is not known to (`cause`).
 */
export type ReportedErrorCode = 'bad-reply' | 'callback' | 'unexpected';
/** Every code a HelperError may carry. */
export type HelperErrorCode = CallErrorCode | ReportedErrorCode;
/**
 * What the client's listeners get, by event type: `detail` holds what the callback of
 * the same name gets.
 */
export type HelperClientEventMap<N extends string = string> = {
    status: CustomEvent<ClientStatus>;
    event: CustomEvent<HelperEvent<N>>;
    lost: CustomEvent<number>;
    error: CustomEvent<HelperError<ReportedErrorCode>>;
};
/** What a HelperClient is made with. */
export type ClientOptions<N extends string = string> = {
    /** the game id the page expects in the handshake */
    appId: string;
    /** called once per event, in order */
    onEvent?: (event: HelperEvent<N>) => unknown;
    /** called when the status changes */
    onStatus?: (status: ClientStatus) => unknown;
    /** a callback that threw or rejected, a reply that is not an event */
    onError?: (error: HelperError<ReportedErrorCode>) => unknown;
    /** the helper dropped `count` events of this queue */
    onLost?: (count: number, event: LostEvent) => unknown;
    /** the queue name; default a fresh random one per client */
    queue?: string;
    /** default HELPER_PORTS */
    ports?: readonly number[];
    /** default "127.0.0.1" */
    host?: string;
    /** aborting it stops the client for good */
    signal?: AbortSignal;
    /** longest wait between two searches; default 8000, at least 1000 */
    maxRetryDelayMs?: number;
    /** a poll that takes longer counts as a lost helper; default 15000, at least 2000 */
    pollTimeoutMs?: number;
    /** a handshake or kill request that takes longer counts as unanswered; default 3000, at least 500 */
    requestTimeoutMs?: number;
};
/** What findHelper is given. */
export type FindOptions = {
    /** the game id the page expects in the handshake */
    appId: string;
    /** default HELPER_PORTS */
    ports?: readonly number[];
    /** default "127.0.0.1" */
    host?: string;
    /** aborting it rejects the call with the signal's reason */
    signal?: AbortSignal;
    /** default 3000, at least 500 */
    requestTimeoutMs?: number;
};
/** What a call that waits can be given. */
export type WaitOptions = {
    /** aborting it rejects the call with the signal's reason */
    signal?: AbortSignal;
};
/**
 * Failure of a call or of the client; `code` says what kind, `status` where the client
 * stood when the search failed.
 */
export declare class HelperError<C extends HelperErrorCode = HelperErrorCode> extends Error {
    code: C;
    status: ClientStatus | undefined;
    cause: unknown;
    constructor(code: C, message: string, status?: ClientStatus, cause?: unknown);
}
/**
 * A sentence for a state: what it is and what to do. Given a status, it says more where
 * the status does: why the browser blocks the page, why nothing answered, which game's
 * helper holds the port, why the helper was lost.
 */
export declare function describeState(state: ClientState | ClientStatus): string;
/** A fresh queue name that nobody else can guess. */
export declare function randomQueueName(): string;
/**
 * Parses a poll's reply: ten fields, each followed by a tab, or "null" for nothing yet.
 * More fields than ten mean a word of the game held a tab: which one cannot be told,
 * so the event comes with its raw text. Anything else is not an event and throws.
 */
export declare function parseEvent(text: string): HelperEvent | null;
/**
 * Looks for the helper once. Resolves with the connected status, or rejects with a
 * HelperError whose code and status say why not (or the signal's reason when it aborts).
 */
export declare function findHelper({ appId, ports, host, signal, requestTimeoutMs }: FindOptions): Promise<ConnectedStatus>;
/**
 * A page's connection to the helper: search, poll, hand events over, end the game.
 * Also an EventTarget: "status", "event", "lost" and "error" events carry in `detail`
 * what the callbacks of the same names get. `N` names the game's own events, where the
 * page declares them.
 */
export declare class HelperClient<N extends string = string> extends EventTarget {
    #private;
    constructor(options: ClientOptions<N>);
    /** The game id the helper must name. */
    get appId(): string;
    /** The queue name in use. */
    get queue(): string;
    /** The current status: a copy, each time. */
    get status(): ClientStatus;
    /**
     * Starts searching and polling, or starts again after `stop()`; the returned promise
     * resolves once the client runs (`whenSubscribed()` waits for events to flow). With
     * an aborted signal the client stays stopped and sends nothing.
     */
    start(): Promise<void>;
    /**
     * Stops the client: no request is left running once the returned promise resolves.
     * The status becomes `stopped`; `start()` starts it again.
     */
    stop(): Promise<void>;
    /**
     * Resolves with the status once a helper with the expected app id answers (at once
     * when it does); rejects with a HelperError ("stopped") when the client stops first,
     * or with the signal's reason when it aborts first.
     */
    whenConnected(options?: WaitOptions): Promise<ConnectedStatus>;
    /**
     * Resolves with the status once the client is subscribed: its queue exists in the
     * helper, so every event the game sends from then on reaches the page. Rejects with a
     * HelperError ("stopped") when the client stops first, or with the signal's reason
     * when it aborts first.
     */
    whenSubscribed(options?: WaitOptions): Promise<ConnectedStatus>;
    /**
     * Looks for the helper now: ends the current wait, and cuts a search under way (a
     * request the browser holds for its permission prompt) to start it again. Does
     * nothing while connected. Throws a HelperError when stopped.
     */
    searchNow(): void;
    /**
     * The events from now on, for `for await`. The loop outlives stop() and start(): it
     * waits while the client is stopped and goes on after start(). It ends when the page
     * leaves it (break, return), when the signal given here aborts (the waiting `next()`
     * rejects with its reason), or when the client's own signal stops it for good. The
     * events wait in memory until the loop takes them. Throws a HelperError when stopped.
     */
    events(options?: WaitOptions): AsyncIterableIterator<HelperEvent<N>>;
    /** `for await (const event of client)`: the same as `client.events()`. */
    [Symbol.asyncIterator](): AsyncIterableIterator<HelperEvent<N>>;
    /**
     * Adds a listener of "status", "event", "lost" or "error"; what it throws or rejects
     * reaches onError, as for the callbacks (what an "error" listener throws goes to the
     * console only).
     */
    addEventListener<K extends keyof HelperClientEventMap<N>>(type: K, listener: ((this: HelperClient<N>, event: HelperClientEventMap<N>[K]) => unknown) | {
        handleEvent(event: HelperClientEventMap<N>[K]): unknown;
    } | null, options?: boolean | AddEventListenerOptions): void;
    /**
     * Adds a listener of "status", "event", "lost" or "error"; what it throws or rejects
     * reaches onError, as for the callbacks (what an "error" listener throws goes to the
     * console only).
     */
    addEventListener(type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | AddEventListenerOptions): void;
    removeEventListener<K extends keyof HelperClientEventMap<N>>(type: K, listener: ((this: HelperClient<N>, event: HelperClientEventMap<N>[K]) => unknown) | {
        handleEvent(event: HelperClientEventMap<N>[K]): unknown;
    } | null, options?: boolean | EventListenerOptions): void;
    removeEventListener(type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | EventListenerOptions): void;
    /**
     * Ends the game. Resolves "ended" when the helper ended it, "no-game" when the helper
     * took the request and no game runs, "unknown" when the helper answers but whether the
     * request reached the game cannot be told. Rejects with a HelperError when no helper
     * that accepts this page answers, or the client is stopped; with the signal's reason
     * when it aborts first. Each request has the client's time limit, so it settles.
     */
    killGame(options?: WaitOptions): Promise<KillResult>;
}
