// The limits of files sent to the machine (`POST /api/upload`) and the words
// for a refusal or a failed upload.

import type { Loose } from '../common/loose';
import type { Upload as WireUpload } from '../wire/version';

export type UploadOffer = Loose<WireUpload>;

const MiB = 1024 * 1024;
const NO_VIDEOS = "this machine's qv takes no videos yet (qv upgrade there)";
const NOT_A_TYPE = 'not a type qv keeps (PNG, JPEG, GIF, WebP, HEIC, PDF, text, or MP4, MOV, WebM video)';
const TUNNEL = 'too large for the tunnel to the machine (a Cloudflare quick tunnel takes up to 100 MB)';

export function sizeWords(bytes: number): string {
  if (bytes >= MiB) {
    const mb = bytes / MiB;
    return `${Number.isInteger(mb) ? mb : mb.toFixed(1)} MB`;
  }
  return `${Math.round(bytes / 1024)} KB`;
}

export function isVideo(name: string, type: string): boolean {
  return type.startsWith('video/') || /\.(mp4|m4v|mov|webm)$/i.test(name);
}

function overLimit(max: number, video: boolean, offer: UploadOffer): string {
  if (video) return `larger than ${sizeWords(max)}, the most the machine takes for a video`;
  const v = offer.maxVideo ?? 0;
  return `larger than ${sizeWords(max)}, the most the machine takes` + (v > max ? ` (a video may be ${sizeWords(v)})` : '');
}

// Why a file is refused before it is sent, or null.
export function refusal(file: { name: string; type: string; size: number }, offer: UploadOffer): string | null {
  const video = isVideo(file.name, file.type);
  const limit = video ? offer.maxVideo : offer.max;
  if (video && !limit) return NO_VIDEOS;
  if (limit && file.size > limit) return overLimit(limit, video, offer);
  return null;
}

export function failure(status: number, data: { error?: unknown; free?: unknown; max?: unknown } | null, video: boolean, offer: UploadOffer): string {
  if (status === 507) return typeof data?.free === 'number' ? `the machine's disk is nearly full (${sizeWords(data.free)} free); nothing was kept` : "the machine's disk is nearly full; nothing was kept";
  if (status === 413) return typeof data?.max === 'number' ? overLimit(data.max, video, offer) : TUNNEL;
  if (status === 415) return video && !offer.maxVideo ? NO_VIDEOS : NOT_A_TYPE;
  return (typeof data?.error === 'string' && data.error) || `HTTP ${status}`;
}
